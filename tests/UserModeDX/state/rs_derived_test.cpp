// The per-draw derived depth state (discard, the level-2 depth buffer, the stencil summary of shadow-volume
// passes), the depth range registers, the internal ids and the processor's vector-extension level.
#include <cmath>
#include <cstring>

#include "platform/win32/cpuid.h"
#include "rs_fixture.h"

namespace orx_test {
namespace {

// Stencil operations and compare functions overlap in value: KEEP and NEVER are both 1, DECR and
// ALWAYS both 8. The render state they are stored in tells them apart.
constexpr uint32_t KEEP = 1, INCR = 7, DECR = 8, ALWAYS = 8, NEVER = 1, GREATER = 5;
constexpr uint32_t CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3;

// Copies the register's bits into a float; reading them through a cast pointer would break the
// aliasing rules.
float RegFloat(RsTest& t, uint32_t address) {
    float f;
    std::memcpy(&f, &t.Reg(address), sizeof f);
    return f;
}

class DerivedDepthTest : public RsTest {
protected:
    // The common starting point: a depth surface, the depth test on and ZFUNC 4 (LESSEQUAL). A
    // test that rebuilds the world has to call it again, because SetUp discards all of this.
    void Depth() {
        SetDepth(SURFACE_FORMAT_D24S8);
        c->depthEnable = 1;
        Rs(D3DRS_ZFUNC, 4);
        w->support.depthFlags = 1;
    }
};

TEST_F(DerivedDepthTest, DiscardByAlphaFunction) {
    struct Row {
        uint32_t test, func, colorKey, discardWord;
        uint32_t discard;
    } rows[] = {
        {1, ALWAYS, 0, 0, 0}, {1, GREATER, 0, 0, 1}, {0, GREATER, 0, 0, 0}, {0, ALWAYS, 1, 0, 1}, {0, ALWAYS, 0, 1, 1}};
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        Depth();
        Rs(D3DRS_ALPHATESTENABLE, row.test);
        Rs(D3DRS_ALPHAFUNC, row.func);
        c->colorKeyBlits = row.colorKey;
        c->discardWord = row.discardWord;
        // Discard, bit 9, follows from an alpha test that can reject a pixel, a colour key or the
        // discard word; ALWAYS rejects nothing, and GREATER does not count while the alpha test is
        // off. The low three bits hold the depth compare as its Direct3D value less one, so
        // LESSEQUAL gives 3.
        ComputeDerivedDepthState(&w->hal);
        // The stencil is off: bits 4 and 11 say its test passes and keeps.
        EXPECT_TRUE(FieldIs(Reg(0x1FD4), 1u << 11 | 1u << 9 | 1u << 4 | 7u, 1u << 11 | row.discard << 9 | 1u << 4 | 3u))
            << row.func;
    }
}

// One world goes through every step here, so each step starts from the render states the previous
// ones left, and their order matters.
TEST_F(DerivedDepthTest, LevelTwoTransitions) {
    Depth();
    auto level2 = [&] { return (w->support.flags >> 20 & 3); }; // bit 20 on, bit 21 known
    ComputeDerivedDepthState(&w->hal);
    // 3 means known and on; the later 2 means known and off. Bit 22 of 0x288C follows the same
    // decision.
    EXPECT_EQ(level2(), 3u);
    EXPECT_EQ(Reg(0x288C) >> 22 & 1, 1u);
    // Discard with depth writes: off.
    Rs(D3DRS_ALPHATESTENABLE, 1);
    Rs(D3DRS_ALPHAFUNC, GREATER);
    Rs(D3DRS_ZWRITEENABLE, 1);
    // Emptying the dirty list first makes sure that block 38 is marked by this call and not by the
    // one before.
    ClearMarks();
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(level2(), 2u);
    EXPECT_EQ(Reg(0x288C) >> 22 & 1, 0u);
    EXPECT_TRUE(BlockDirty(38));
    // Discard without depth writes and trivial stencil: on again.
    Rs(D3DRS_ZWRITEENABLE, 0);
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(level2(), 3u);
    // Discard with stencil that changes values: off.
    Rs(D3DRS_STENCILENABLE, 1);
    // The write mask must have a bit in its low byte, or the stencil would count as trivial and
    // level 2 would stay on. The alpha test is still on from the steps above and supplies the
    // discard.
    Rs(D3DRS_STENCILWRITEMASK, 0xFF);
    Rs(D3DRS_STENCILFUNC, ALWAYS);
    Rs(D3DRS_STENCILPASS, INCR);
    Rs(D3DRS_STENCILFAIL, KEEP);
    Rs(D3DRS_STENCILZFAIL, KEEP);
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(level2(), 2u);
    // The shader writes depth: off, and the early compare is ALWAYS with bit 18.
    Rs(D3DRS_STENCILENABLE, 0);
    // Without the alpha test and the stencil, the shader's depth output is the one remaining
    // reason to turn level 2 off.
    Rs(D3DRS_ALPHATESTENABLE, 0);
    c->pixelShaderBound = 1;
    // The flags are answered by the test double, so no real shader is needed.
    Doubles().pixelShaderFlags = 1;
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(level2(), 2u);
    // The compare is stored less one here too: ALWAYS, 8, becomes 7.
    EXPECT_EQ(Reg(0x288C) >> 29, 7u);
    EXPECT_EQ(Reg(0x288C) >> 18 & 1, 1u);
    EXPECT_EQ(w->support.flags & (1u << 24), 0u);
}

// The fifteen render states a row sets, from enable to zwrite, then the three results: trivial is
// the return value, depthPass and depthFail are the output arguments.
struct ClassifyRow {
    const char* what;
    uint32_t enable, writeMask, twoSided, cull;
    uint32_t pass, fail, zfail, ccwPass, ccwFail, ccwZfail;
    uint32_t zfunc, func, ccwFunc, colorWrite, zwrite;
    uint32_t trivial, depthPass, depthFail;
};

// A pass counts as a shadow volume on depth pass or depth fail when its live operations change the
// stencil on that one side, with colour and depth writes off. Culling removes a face's operations
// in two-sided mode, and a compare function that cannot reach an outcome removes that outcome's
// operation. Write mask 0x100 is trivial because its low byte is 0; INCR on pass in front with
// DECR on z-fail behind fits neither kind and gives 0, 0, 0.
TEST_F(DerivedDepthTest, ClassifyShadowVolumeStencilTable) {
    const ClassifyRow rows[] = {
        {"stencil off", 0, 0xFF, 0, CULL_NONE, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0, 0, 1, 0, 0},
        {"write mask 0", 1, 0x100, 0, CULL_NONE, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0, 0, 1, 0, 0},
        {"all KEEP", 1, 0xFF, 1, CULL_NONE, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0, 0, 1, 0, 0},
        {"one-sided pass INCR", 1, 0xFF, 0, CULL_CCW, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0, 0, 0, 1,
         0},
        {"one-sided zfail DECR", 1, 0xFF, 0, CULL_CW, KEEP, KEEP, DECR, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0, 0, 0, 0,
         1},
        {"one-sided, colour writes on", 1, 0xFF, 0, CULL_CCW, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS,
         0xF, 0, 0, 0, 0},
        {"one-sided, depth writes on", 1, 0xFF, 0, CULL_CCW, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0,
         1, 0, 0, 0},
        {"shadow volume: two-sided depth-fail", 1, 0xFF, 1, CULL_NONE, KEEP, KEEP, INCR, KEEP, KEEP, DECR, 4, ALWAYS,
         ALWAYS, 0, 0, 0, 0, 1},
        {"two-sided depth-pass", 1, 0xFF, 1, CULL_NONE, INCR, KEEP, KEEP, DECR, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0, 0, 0,
         1, 0},
        {"two-sided, halves differ", 1, 0xFF, 1, CULL_NONE, INCR, KEEP, KEEP, KEEP, KEEP, DECR, 4, ALWAYS, ALWAYS, 0, 0,
         0, 0, 0},
        {"two-sided CCW: back is KEEP", 1, 0xFF, 1, CULL_CCW, KEEP, KEEP, INCR, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS, 0,
         0, 0, 0, 1},
        {"two-sided CCW: back alone is trivial", 1, 0xFF, 1, CULL_CCW, KEEP, KEEP, KEEP, INCR, KEEP, KEEP, 4, ALWAYS,
         ALWAYS, 0, 0, 1, 0, 0},
        {"two-sided CW: only the back counts", 1, 0xFF, 1, CULL_CW, INCR, KEEP, KEEP, DECR, KEEP, KEEP, 4, ALWAYS,
         ALWAYS, 0, 0, 0, 1, 0},
        {"ZFUNC ALWAYS drops ZFAIL", 1, 0xFF, 0, CULL_CCW, KEEP, KEEP, INCR, KEEP, KEEP, KEEP, ALWAYS, ALWAYS, ALWAYS,
         0, 0, 1, 0, 0},
        {"ZFUNC NEVER drops PASS", 1, 0xFF, 0, CULL_CCW, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, NEVER, ALWAYS, ALWAYS, 0,
         0, 1, 0, 0},
        {"STENCILFUNC NEVER drops PASS", 1, 0xFF, 0, CULL_CCW, INCR, KEEP, KEEP, KEEP, KEEP, KEEP, 4, NEVER, ALWAYS, 0,
         0, 1, 0, 0},
        {"STENCILFUNC ALWAYS drops FAIL", 1, 0xFF, 0, CULL_CCW, KEEP, INCR, KEEP, KEEP, KEEP, KEEP, 4, ALWAYS, ALWAYS,
         0, 0, 1, 0, 0},
    };
    // The world is not rebuilt between rows: each one overwrites all fifteen render states, so
    // nothing from the previous row remains in them.
    for (const ClassifyRow& row : rows) {
        SCOPED_TRACE(row.what);
        uint32_t* r = c->renderStates;
        r[D3DRS_STENCILENABLE] = row.enable;
        r[D3DRS_STENCILWRITEMASK] = row.writeMask;
        r[D3DRS_TWOSIDEDSTENCILMODE] = row.twoSided;
        r[D3DRS_CULLMODE] = row.cull;
        r[D3DRS_STENCILPASS] = row.pass;
        r[D3DRS_STENCILFAIL] = row.fail;
        r[D3DRS_STENCILZFAIL] = row.zfail;
        r[D3DRS_CCW_STENCILPASS] = row.ccwPass;
        r[D3DRS_CCW_STENCILFAIL] = row.ccwFail;
        r[D3DRS_CCW_STENCILZFAIL] = row.ccwZfail;
        r[D3DRS_ZFUNC] = row.zfunc;
        r[D3DRS_STENCILFUNC] = row.func;
        r[D3DRS_CCW_STENCILFUNC] = row.ccwFunc;
        r[D3DRS_COLORWRITEENABLE] = row.colorWrite;
        r[D3DRS_ZWRITEENABLE] = row.zwrite;
        // Starting from 9, which is no valid answer, shows that both outputs are written even when
        // the stencil is trivial.
        uint32_t pass = 9, fail = 9;
        EXPECT_EQ(ClassifyShadowVolumeStencil(&w->hal, &pass, &fail), row.trivial);
        EXPECT_EQ(pass, row.depthPass);
        EXPECT_EQ(fail, row.depthFail);
    }
}

TEST_F(DerivedDepthTest, DepthFailCountingInvertsTheCompare) {
    Depth();
    Rs(D3DRS_ZFUNC, 2); // LESS: code 1, inverted 6
    Rs(D3DRS_STENCILENABLE, 1);
    Rs(D3DRS_STENCILWRITEMASK, 0xFF);
    Rs(D3DRS_TWOSIDEDSTENCILMODE, 1);
    Rs(D3DRS_CULLMODE, CULL_NONE);
    Rs(D3DRS_STENCILFUNC, ALWAYS);
    Rs(D3DRS_CCW_STENCILFUNC, ALWAYS);
    // The z-fail operations are the only ones that change the stencil, INCR in front and DECR
    // behind, which is the table's depth-fail case. Colour and depth writes are not turned on,
    // since either would end the counting.
    for (uint32_t n : {D3DRS_STENCILPASS, D3DRS_STENCILFAIL, D3DRS_CCW_STENCILPASS, D3DRS_CCW_STENCILFAIL})
        Rs(n, KEEP);
    Rs(D3DRS_STENCILZFAIL, INCR);
    Rs(D3DRS_CCW_STENCILZFAIL, DECR);
    // Raised beforehand so that the last check sees the call take it back to 0.
    w->support.colorWriteChange = 1;
    ComputeDerivedDepthState(&w->hal);
    // The inverse of a compare code is 7 minus it: LESS, 1, becomes 6, which is GREATEREQUAL.
    EXPECT_EQ(Reg(0x1FD4) & 7, 6u);
    EXPECT_EQ(w->support.flags & (1u << 23 | 1u << 25), 1u << 23 | 1u << 25);
    EXPECT_EQ(w->support.colorWriteChange, 0);
}

// 0x1FD4 bit 4 (every pixel passes the stencil test) and bit 11 (no operation changes the stencil): with the
// stencil on they follow its function and operations; switched off, the test passes and keeps whatever was set.
TEST_F(DerivedDepthTest, StencilSummaryBitsFollowTheStencilSwitch) {
    Depth();
    Rs(D3DRS_STENCILENABLE, 1);
    Rs(D3DRS_STENCILWRITEMASK, 0xFF);
    // GREATER can fail and INCR changes the value, so neither summary bit may be set while the
    // stencil is on.
    Rs(D3DRS_STENCILFUNC, GREATER);
    Rs(D3DRS_STENCILPASS, INCR);
    Rs(D3DRS_STENCILFAIL, KEEP);
    Rs(D3DRS_STENCILZFAIL, KEEP);
    w->support.colorWriteChange = 1;
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(Reg(0x1FD4) >> 4 & 1, 0u);
    EXPECT_EQ(Reg(0x1FD4) >> 11 & 1, 0u);
    Rs(D3DRS_STENCILENABLE, 0);
    // The first call has reset this to 0, so it is raised again for the second one.
    w->support.colorWriteChange = 1;
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(Reg(0x1FD4) >> 4 & 1, 1u);
    EXPECT_EQ(Reg(0x1FD4) >> 11 & 1, 1u);
}

TEST_F(DerivedDepthTest, HierarchicalStencilGivesItsCompareModeBack) {
    Depth();
    w->support.depthFlags = 1 | 1u << 6;
    w->hal.EngineFlags = 1u << 4;
    Rs(D3DRS_STENCILENABLE, 1);
    Rs(D3DRS_STENCILWRITEMASK, 0xFF);
    Rs(D3DRS_STENCILFUNC, ALWAYS);
    Rs(D3DRS_STENCILPASS, INCR);
    Rs(D3DRS_STENCILFAIL, KEEP);
    Rs(D3DRS_STENCILZFAIL, KEEP);
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(Reg(0x1FE8) >> 21 & 1, 1u);
    // Bits 25 to 27 hold the stencil operation less one.
    EXPECT_EQ(Reg(0x1FE8) >> 25 & 7, 6u); // INCR - 1
    EXPECT_TRUE(BlockDirty(19));
    // Stencil off: the compare mode of id 209 comes back (3, or 2 with pipeline flag bit 3).
    Rs(D3DRS_STENCILENABLE, 0);
    // This flag makes the expected compare mode 2. The background pattern already holds 3 in bits
    // 23 and 24, so a 2 there proves that the mode was written.
    w->support.pipelineFlags = 1u << 3;
    ComputeDerivedDepthState(&w->hal);
    EXPECT_EQ(Reg(0x1FE8) >> 21 & 1, 0u);
    EXPECT_EQ(Reg(0x1FE8) >> 23 & 3, 2u);
}

// ---- depth range

class DepthRangeTest : public RsTest {};

// The larger limit is given as minZ. The registers must still come out sorted, 0.1 in 0x1F14 and
// 0.9 in 0x1F18, with the negated values in 0x1F28 and 0x1F34.
TEST_F(DepthRangeTest, MinAndMaxInEitherOrder) {
    c->viewport.minZ = 0.9f;
    c->viewport.maxZ = 0.1f;
    c->wFar = 100.0f;
    ApplyDepthScaleConstants(RSID_DEPTH_SCALE_CONSTANTS, 1, c);
    EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F14), 0.1f);
    EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F18), 0.9f);
    EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F28), -0.1f);
    EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F34), -0.9f);
    for (uint32_t a : {0x1F20u, 0x1F24u, 0x1F2Cu, 0x1F30u})
        EXPECT_EQ(Reg(a), 0u);
    // The dirty lengths count registers: 0x1F14 and 0x1F18 form a run of two, 0x1F20 to 0x1F34 a
    // run of six.
    EXPECT_EQ(w->dirty.entries[8].length, 2u);
    EXPECT_EQ(w->dirty.entries[10].length, 6u);
}

// In each row m widens the negated far limit in 0x1F34 and o the far limit in 0x1F18. For
// application 207 both are 0.2, so the registers hold -1.1 and 1.1; application 378 is left as it
// is.
TEST_F(DepthRangeTest, ApplicationOffsets) {
    struct Row {
        uint32_t app;
        float m, o;
    } rows[] = {{114, 0.3f, 0}, {138, 0.5f, 0},  {157, 0.2f, 0}, {207, 0.2f, 0.2f},
                {254, 0.4f, 0}, {369, 0, 1e-6f}, {378, 0, 0},    {500, 0.004f, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.app);
        TearDown();
        SetUp();
        w->hal.ApplicationId = row.app;
        // This bit selects the offset by application; the second loop leaves it clear and varies
        // wFar instead.
        Patch(GAME_PATCH_0_LOW, 1u << 19);
        c->viewport.minZ = 0.1f;
        c->viewport.maxZ = 0.9f;
        ApplyDepthScaleConstants(RSID_DEPTH_SCALE_CONSTANTS, 1, c);
        EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F34), -0.9f - row.m);
        EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F18), 0.9f + row.o);
    }
    // Without the bit: by the far W value.
    struct WRow {
        float w, m;
    } wRows[] = {
        {4000.0f, 0}, {-4000.0f, 0}, {10000.0f, 10000.0f * 6e-8f}, {-6000.0f, 0.03f}, {-9868.95f, 1.07f - 0.9f}};
    // The sign of wFar matters as well as its size: 10000 adds 0.0006, while -6000 adds 0.03. At
    // 4000 either way nothing is added, and -9868.95 brings the register to -1.07.
    for (const WRow& row : wRows) {
        SCOPED_TRACE(row.w);
        TearDown();
        SetUp();
        c->viewport.minZ = 0.1f;
        c->viewport.maxZ = 0.9f;
        c->wFar = row.w;
        ApplyDepthScaleConstants(RSID_DEPTH_SCALE_CONSTANTS, 1, c);
        EXPECT_FLOAT_EQ(RegFloat(*this, 0x1F34), -0.9f - row.m);
    }
}

// ---- internal ids

class InternalIdTest : public RsTest {};

TEST_F(InternalIdTest, Table) {
    // 162 with fog modes NONE and LINEAR.
    Rs(D3DRS_FOGENABLE, 1);
    ApplyVertexOutputState(RSID_VERTEX_DECL, 1, c);
    // Comparing whole vectors checks the order of the marks and that there are no others.
    EXPECT_EQ(Doubles().marks, (std::vector<uint32_t>{RSID_CLIPPING, RSID_FOGENABLE}));
    ClearMarks();
    Rs(D3DRS_FOGVERTEXMODE, 3);
    ApplyVertexOutputState(RSID_VERTEX_DECL, 1, c);
    EXPECT_EQ(Doubles().marks, (std::vector<uint32_t>{RSID_CLIPPING}));
    EXPECT_EQ(c->validateFlags & 4, 4u);

    // The software 162: three descriptor dwords over two streams.
    ClearMarks();
    VS_DECL_RECORD decl{};
    decl.Decl.StreamCount = 2;
    // Three dwords take the twelve bytes filled below. The lowest byte goes first, so 0x10 to 0x13
    // become 0x13121110.
    decl.FetchDwordCount = 3;
    for (uint32_t i = 0; i < 12; ++i)
        decl.FetchBytes[i] = static_cast<uint8_t>(0x10 + i);
    c->currentDecl = &decl;
    ApplyVertexOutputStateSwTnl(RSID_VERTEX_DECL, 1, c);
    EXPECT_EQ(Reg(0x1C60), 0x13121110u);
    EXPECT_EQ(Reg(0x1C64), 0x17161514u);
    EXPECT_EQ(Reg(0x1C68), 0x1B1A1918u);
    // The copy must stop at FetchDwordCount: the next register still holds the background.
    EXPECT_EQ(Reg(0x1C6C), kBackground);
    EXPECT_TRUE(FieldIs(Reg(0x1C00), 0xF0, 0x10));
    EXPECT_EQ(w->dirty.entries[5].length, 3u);
    EXPECT_TRUE(BlockDirty(2));
    EXPECT_TRUE(Marked(RSID_CLIPPING));
    c->currentDecl = nullptr;

    // 169 with a line list under FILLMODE POINT: the key stays, the relink bit is set.
    Rs(D3DRS_FILLMODE, 1);
    // A line list, then a triangle list further down. Point fill puts bit 4 into the vertex key
    // for the triangles but not for the lines.
    c->primitiveType = 2;
    c->drawStateValue = 3;
    Ffps()->vertexKeyFlags = 0;
    ApplyStateId169(169, 1, c);
    EXPECT_EQ(Ffps()->vertexKeyFlags, 0u);
    EXPECT_EQ(w->support.flags & (1u << 24), 1u << 24);
    c->primitiveType = 4;
    ApplyStateId169(169, 1, c);
    EXPECT_EQ(Ffps()->vertexKeyFlags, 1u << 4);

    // 191: mask 0b100 changes nothing; 0b11 loads 254 and 255.
    for (uint32_t v = 0; v < 5; ++v)
        for (uint32_t k = 0; k < 4; ++k)
            c->extraConstants[v][k] = static_cast<float>(10 * v + k);
    // A fresh dirty list lets word 7 show just what this handler marks.
    w->dirty = HW_REG_DIRTY_LIST{};
    ApplyUserConstantPair191(RSID_USER_CONSTANT_PAIR, 0b100, c);
    EXPECT_EQ(Constant(254)[0], 0.0f);
    EXPECT_EQ(w->dirty.constantDirty[7], 0u);
    ApplyUserConstantPair191(RSID_USER_CONSTANT_PAIR, 0b11, c);
    // Each value is ten times its row plus its column, so 31 shows that constant 254 came from row
    // 3 and 43 that constant 255 came from row 4.
    EXPECT_EQ(Constant(254)[1], 31.0f);
    EXPECT_EQ(Constant(255)[3], 43.0f);
    // Constants 254 and 255 are bits 30 and 31 of word 7.
    EXPECT_EQ(w->dirty.constantDirty[7], 0xC0000000u);
    ApplyUserConstant189(189, 1, c);
    EXPECT_EQ(Constant(252)[2], 12.0f);

    // 195: the fixed register value and the variant's field word.
    ApplyStateId195(195, 1, c);
    // The whole register is replaced; no background bit survives.
    EXPECT_EQ(Reg(0x2888), 0x08822804u);
    EXPECT_EQ(Doubles().variantFieldWords, (std::vector<uint32_t>{0x2800}));

    // 175 to 177: 30, then 140.
    for (uint32_t id : {175u, 176u, 177u}) {
        // The double's marks add up over calls, so they are emptied for each id to compare against
        // exactly two.
        ClearMarks();
        RefreshDepthBiasAndViewport(id, 1, c);
        EXPECT_EQ(Doubles().marks, (std::vector<uint32_t>{RSID_DEPTHBIAS, RSID_VIEWPORT}));
    }

    // 185, 187, 192, 172.
    c->id185Word = 1;
    ApplyStateId185(185, 1, c);
    EXPECT_EQ(Ffps()->vertexFlags >> 19 & 1, 1u);
    EXPECT_EQ(Ffps()->outputWord >> 4 & 1, 1u);
    c->id187Word = 0x1234;
    ApplyStateId187(187, 1, c);
    EXPECT_EQ(w->support.id187Word, 0x1234u);
    // All ones at the start, so that the 0 must come from the handler.
    Ffps()->projectionScale = 0xFFFFFFFF;
    ApplyStateId192(192, 1, c);
    EXPECT_EQ(Ffps()->projectionScale, 0u);
    c->secondDrawStateWord = 1;
    ApplyStateId172(172, 1, c);
    EXPECT_EQ(Ffps()->vertexKeyFlags >> 2 & 1, 1u);
    EXPECT_EQ(Ffps()->pixelFlags >> 5 & 1, 1u);

    // The empty handlers change nothing.
    const HW_REG_IMAGE before = w->image;
    for (RS_HANDLER h : {IgnoreStateId26, IgnoreStateId160, IgnoreStateId164, IgnoreStateId165, IgnoreStateId168,
                         IgnoreStateId170, IgnoreStateId178, IgnoreStateId179, IgnoreStateId180, IgnoreStateId174})
        h(0, 1, c);
    EXPECT_EQ(std::memcmp(&before, &w->image, sizeof before), 0);
}

// The bits are those of CPUID leaf 1: 23 for MMX, 25 for SSE, 26 for SSE2. The highest one present
// decides the level, so SSE2 alone gives 7 as well.
TEST(CpuSimdLevel, ByFeatureBitsWithoutMxcsrWrite) {
    struct Row {
        uint32_t edx, level;
    } rows[] = {{1u << 26 | 1u << 25 | 1u << 23, 7}, {1u << 26, 7}, {1u << 25 | 1u << 23, 3}, {1u << 23, 1}, {0, 0}};
    for (const Row& row : rows) {
        plat::win32::CpuidProfile profile;
        profile.leaves[1] = CPUID_REGS{0, 0, 0, row.edx};
        plat::win32::SetCpuidProfile(profile);
        // The query must find the level without touching MXCSR; a fake with the register's default
        // value records any write.
        plat::win32::SetMxcsrFake(0x1F80);
        EXPECT_EQ(QueryCpuSimdLevel(), row.level);
        EXPECT_TRUE(plat::win32::MxcsrWrites().empty());
        EXPECT_EQ(GetMxcsr(), 0x1F80u);
        // No fixture cleans up here, so each row restores the CPUID and MXCSR state itself. The
        // checks are EXPECT, which lets a failed row still reach this line.
        plat::win32::ResetCpuid();
    }
    // The fake records writes; the real register is back after a reset.
    plat::win32::SetMxcsrFake(0x1F80);
    // The default value with bit 15, flush to zero, added.
    SetMxcsr(0x9F80);
    EXPECT_EQ(plat::win32::MxcsrWrites(), (std::vector<uint32_t>{0x9F80}));
    EXPECT_EQ(GetMxcsr(), 0x9F80u);
    plat::win32::ResetCpuid();
}

} // namespace
} // namespace orx_test
