// Register by register: each row runs one handler over a state and checks the bits the handler writes, and
// that no other bit of the register changed. The expected fields are transcribed from the register layouts.
#include <cmath>
#include <functional>
#include <limits>

#include "rs_fixture.h"

namespace orx_test {
namespace {

using Setup = std::function<void(RsTest&, CONTEXT_3D*)>;
using Handler = void (*)(uint32_t, uint32_t, CONTEXT_3D*);

// One handler run and one register to look at. A handler that writes several registers gets a row
// for each. The field is a mask in register position, and the expected value is already shifted
// into place.
struct RegisterRow {
    const char* what;
    Setup setup;
    Handler handler;
    uint32_t mask; // sub-index mask passed to the handler
    uint32_t address;
    uint32_t field;
    uint32_t expected;
};

class RegisterTable : public RsTest {
protected:
    // Each row gets a fresh fixture, so rows cannot affect one another and may stand in any order.
    // The setup runs after SetUp and is handed the context, so a row need not capture one from
    // before the rebuild. Handlers are called with id 0; what they do has to follow from the state
    // and the sub-index mask.
    void Run(const std::vector<RegisterRow>& rows) {
        for (const RegisterRow& row : rows) {
            SCOPED_TRACE(row.what);
            TearDown();
            SetUp();
            row.setup(*this, c);
            row.handler(0, row.mask, c);
            EXPECT_TRUE(FieldIs(Reg(row.address), row.field, row.expected));
        }
    }
};

// The D3DCULL numbers, written out for the rows below.
constexpr uint32_t kNone = 1, kCw = 2, kCcw = 3;
constexpr uint32_t kD24S8 = SURFACE_FORMAT_D24S8;

// Bit 26 turns culling on and bit 27 is clear only for clockwise, so NONE reads 0x08000000, CW
// 0x04000000 and CCW has both. For texture wrap, U goes to bit 6 and V to bit 7; the W bit of U|W
// has no place here. Edge antialiasing with the value 2 counts as off, so the handler cannot
// simply test for nonzero.
TEST_F(RegisterTable, Setup1F1C) {
    // The inner function captures by value because it runs later, inside Run, when the arguments
    // of this one are gone. The other setup makers in this suite depend on the same thing.
    auto rs = [](uint32_t n, uint32_t v) { return [=](RsTest&, CONTEXT_3D* x) { x->renderStates[n] = v; }; };
    Run({
        {"cull NONE", rs(D3DRS_CULLMODE, kNone), ApplyCullMode, 0, 0x1F1C, 0x0C000000, 0x08000000},
        {"cull CW", rs(D3DRS_CULLMODE, kCw), ApplyCullMode, 0, 0x1F1C, 0x0C000000, 0x04000000},
        {"cull CCW", rs(D3DRS_CULLMODE, kCcw), ApplyCullMode, 0, 0x1F1C, 0x0C000000, 0x0C000000},
        {"WRAP3 = U|W", rs(D3DRS_WRAP0 + 3, 1 | 4), ApplyTextureWrap, 1u << 3, 0x1F1C, 0xC0, 0x40},
        {"WRAP3 = V", rs(D3DRS_WRAP0 + 3, 2), ApplyTextureWrap, 1u << 3, 0x1F1C, 0xC0, 0x80},
        {"last pixel on", rs(D3DRS_LASTPIXEL, 1), ApplyLastPixel, 0, 0x1F1C, 1u << 20, 1u << 20},
        {"last pixel off", rs(D3DRS_LASTPIXEL, 0), ApplyLastPixel, 0, 0x1F1C, 1u << 20, 0},
        {"edge antialias", rs(D3DRS_EDGEANTIALIAS, 1), ApplyEdgeAntialias, 0, 0x1F1C, 1u << 21, 1u << 21},
        {"edge antialias off", rs(D3DRS_EDGEANTIALIAS, 2), ApplyEdgeAntialias, 0, 0x1F1C, 1u << 21, 0},
        {"flat", rs(D3DRS_SHADEMODE, 1), ApplyShadeMode, 0, 0x1F1C, 1u << 24, 1u << 24},
        {"gouraud", rs(D3DRS_SHADEMODE, 2), ApplyShadeMode, 0, 0x1F1C, 1u << 24, 0},
        {"wireframe", rs(D3DRS_FILLMODE, 2), ApplyFillMode, 0, 0x1F1C, 1u << 28, 1u << 28},
        {"solid", rs(D3DRS_FILLMODE, 3), ApplyFillMode, 0, 0x1F1C, 1u << 28, 0},
        {"sprites on a point list",
         [](RsTest&, CONTEXT_3D* x) {
             // Sprites need both the render state and a point list: the next row keeps the state,
             // changes the primitive type to a triangle list and expects the bit clear.
             x->renderStates[D3DRS_POINTSPRITEENABLE] = 1;
             x->primitiveType = 1;
         },
         ApplyPointSpriteEnable, 0, 0x1F1C, 1u << 19, 1u << 19},
        {"sprites on a triangle list",
         [](RsTest&, CONTEXT_3D* x) {
             x->renderStates[D3DRS_POINTSPRITEENABLE] = 1;
             x->primitiveType = 4;
         },
         ApplyPointSpriteEnable, 0, 0x1F1C, 1u << 19, 0},
    });
}

// 0x1F88 takes the float's bits shifted left by one, which drops the sign, and keeps the upper 24:
// 2.0 is 0x40000000 and becomes 0x80000000, 1.0 is 0x3F800000 and becomes 0x7F000000. 0x1F8C holds
// the width rounded to an integer and limited to 0 to 255, with NaN counted as 0.
TEST_F(RegisterTable, LineWidth1F88And1F8C) {
    auto width = [](float f) { return [=](RsTest&, CONTEXT_3D* x) { x->lineWidth = f; }; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Run({
        {"2.0 float bits", width(2.0f), ApplyLineWidth, 0, 0x1F88, 0xFFFFFF00, 0x80000000},
        {"2.0 rounded", width(2.0f), ApplyLineWidth, 0, 0x1F8C, 0xFF, 2},
        {"1.0 float bits", width(1.0f), ApplyLineWidth, 0, 0x1F88, 0xFFFFFF00, 0x7F000000},
        {"2.6 rounds to 3", width(2.6f), ApplyLineWidth, 0, 0x1F8C, 0xFF, 3},
        {"1000 saturates", width(1000.0f), ApplyLineWidth, 0, 0x1F8C, 0xFF, 255},
        {"-3 saturates", width(-3.0f), ApplyLineWidth, 0, 0x1F8C, 0xFF, 0},
        {"NaN", width(nan), ApplyLineWidth, 0, 0x1F8C, 0xFF, 0},
        {"antialiased lines reset the width",
         [](RsTest&, CONTEXT_3D* x) {
             // A width other than 1 is needed here, since the row expects smoothing to replace it:
             // 3.0 would read 0x80800000 and not the 0x7F000000 of width 1.
             x->lineWidth = 3.0f;
             x->renderStates[D3DRS_ANTIALIASEDLINEENABLE] = 1;
             x->primitiveType = 2;
         },
         ApplyAntialiasedLine, 0, 0x1F88, 0xFFFFFF00, 0x7F000000},
    });
}

// Bit 21 says that the target is written and bit 22 that it is read. A partial write mask needs
// the old pixel, so it sets both. R5G6B5 has no alpha, yet 0x7 still counts as partial there,
// while on G16R16F it covers all channels. A mask of 0x30 has no low bits set and so writes
// nothing.
TEST_F(RegisterTable, TargetControl2044) {
    auto writes = [](uint32_t format, uint32_t mask) {
        return [=](RsTest& t, CONTEXT_3D* x) {
            t.SetTarget(format);
            x->renderStates[D3DRS_COLORWRITEENABLE] = mask;
        };
    };
    const uint32_t field = 3u << 21;
    Run({
        {"0x7 on R5G6B5", writes(SURFACE_FORMAT_R5G6B5, 0x7), ApplyColorWriteEnable, 0, 0x2044, field, 3u << 21},
        {"0xF on R5G6B5", writes(SURFACE_FORMAT_R5G6B5, 0xF), ApplyColorWriteEnable, 0, 0x2044, field, 1u << 21},
        {"0x7 on A2R10G10B10", writes(SURFACE_FORMAT_A2R10G10B10, 0x7), ApplyColorWriteEnable, 0, 0x2044, field,
         3u << 21},
        {"0x7 on G16R16F", writes(SURFACE_FORMAT_G16R16F, 0x7), ApplyColorWriteEnable, 0, 0x2044, field, 1u << 21},
        {"0 writes nothing", writes(SURFACE_FORMAT_R5G6B5, 0), ApplyColorWriteEnable, 0, 0x2044, field, 0},
        {"0x37: only the low four bits", writes(SURFACE_FORMAT_R5G6B5, 0x30), ApplyColorWriteEnable, 0, 0x2044, field,
         0},
        {"blending reads the target",
         [](RsTest& t, CONTEXT_3D* x) {
             t.SetTarget(SURFACE_FORMAT_R5G6B5);
             x->renderStates[D3DRS_ALPHABLENDENABLE] = 1;
             // Source alpha and inverse source alpha with ADD: the destination factor makes the
             // result depend on the old pixel, hence the read bit.
             x->renderStates[D3DRS_SRCBLEND] = 5;
             x->renderStates[D3DRS_DESTBLEND] = 6;
             x->renderStates[D3DRS_BLENDOP] = 1;
         },
         ApplyBlendState, 0, 0x2044, 1u << 22, 1u << 22},
        {"smoothed lines read the target",
         [](RsTest&, CONTEXT_3D* x) {
             x->renderStates[D3DRS_ANTIALIASEDLINEENABLE] = 1;
             x->primitiveType = 2;
         },
         ApplyAntialiasedLine, 0, 0x2044, 1u << 22, 1u << 22},
    });
}

// The fog source sits in bits 29 to 31: 5 for fog off, 3 for the vertex value, 2 and 0 for a table
// over the fixed or the computed range, and 4 for none under software processing. With fog on and
// no mode at all, the hardware handler expects 3 and the software one 4. The fog off row sets both
// modes on purpose, to show that FOGENABLE wins.
TEST_F(RegisterTable, OutputControl2888) {
    auto fog = [](uint32_t on, uint32_t table, uint32_t vertex) {
        return [=](RsTest&, CONTEXT_3D* x) {
            x->renderStates[D3DRS_FOGENABLE] = on;
            x->renderStates[D3DRS_FOGTABLEMODE] = table;
            x->renderStates[D3DRS_FOGVERTEXMODE] = vertex;
        };
    };
    const uint32_t source = 7u << 29;
    Run({
        {"flat", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_SHADEMODE] = 1; }, ApplyShadeMode, 0, 0x2888,
         1u << 3, 1u << 3},
        {"gouraud", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_SHADEMODE] = 2; }, ApplyShadeMode, 0, 0x2888,
         1u << 3, 0},
        {"smoothed lines",
         [](RsTest&, CONTEXT_3D* x) {
             x->renderStates[D3DRS_ANTIALIASEDLINEENABLE] = 1;
             x->primitiveType = 3;
         },
         ApplyAntialiasedLine, 0, 0x2888, 1u << 5, 1u << 5},
        {"no smoothing for a point list",
         [](RsTest&, CONTEXT_3D* x) {
             x->renderStates[D3DRS_ANTIALIASEDLINEENABLE] = 1;
             x->primitiveType = 1;
         },
         ApplyAntialiasedLine, 0, 0x2888, 1u << 5, 0},
        {"dither", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_DITHERENABLE] = 1; }, ApplyDitherEnable, 0,
         0x2888, 1u << 28, 1u << 28},
        {"no dither", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_DITHERENABLE] = 0; }, ApplyDitherEnable, 0,
         0x2888, 1u << 28, 0},
        {"fog off", fog(0, 3, 3), ApplyFogState, 0, 0x2888, source, 5u << 29},
        {"vertex fog", fog(1, 0, 3), ApplyFogState, 0, 0x2888, source, 3u << 29},
        {"no fog mode: vertex value", fog(1, 0, 0), ApplyFogState, 0, 0x2888, source, 3u << 29},
        {"table fog over the fixed range",
         [](RsTest&, CONTEXT_3D* x) {
             x->renderStates[D3DRS_FOGENABLE] = 1;
             x->renderStates[D3DRS_FOGTABLEMODE] = 1;
             // Equal near and far W of 1 select the fixed range; the next row uses 1 and 1000 to
             // get the computed one.
             x->wNear = x->wFar = 1.0f;
         },
         ApplyFogRange, 0, 0x2888, source, 2u << 29},
        {"table fog over the computed range",
         [](RsTest& t, CONTEXT_3D* x) {
             x->renderStates[D3DRS_FOGENABLE] = 1;
             x->renderStates[D3DRS_FOGTABLEMODE] = 3;
             // Render states are 32-bit words, so a float goes in through RsF, which stores its
             // bits. A plain assignment of 100.0f would convert it to the integer 100.
             t.RsF(D3DRS_FOGEND, 100.0f);
             x->wNear = 1.0f;
             x->wFar = 1000.0f;
         },
         ApplyFogRange, 0, 0x2888, source, 0},
        {"software: no vertex fog value", fog(1, 0, 0), ApplyFogStateSwTnl, 0, 0x2888, source, 4u << 29},
        {"software: vertex fog", fog(1, 0, 1), ApplyFogStateSwTnl, 0, 0x2888, source, 3u << 29},
    });
}

// Compare functions are stored as the Direct3D number less one, cut to three bits. GREATER, 5,
// becomes 4; the out-of-range 12 gives 11 & 7 = 3 and 9 gives 8 & 7 = 0, so neither spills into
// neighbouring bits. The references keep only their low byte: 0x1FE becomes 0xFE and 0x3AB becomes
// 0xAB.
TEST_F(RegisterTable, AlphaAndDepthTest288C) {
    auto depth = [](uint32_t zfunc, uint32_t writes) {
        return [=](RsTest& t, CONTEXT_3D* x) {
            t.SetDepth(kD24S8);
            x->depthEnable = 1;
            x->renderStates[D3DRS_ZFUNC] = zfunc;
            x->renderStates[D3DRS_ZWRITEENABLE] = writes;
        };
    };
    Run({
        {"ALPHAFUNC GREATER", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_ALPHAFUNC] = 5; }, ApplyAlphaFunc, 0,
         0x288C, 7u << 26, 4u << 26},
        {"ALPHAFUNC 12 masked", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_ALPHAFUNC] = 12; }, ApplyAlphaFunc,
         0, 0x288C, 7u << 26, 3u << 26},
        {"ALPHAREF low byte", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_ALPHAREF] = 0x1FE; }, ApplyAlphaRef, 0,
         0x288C, 0xFF00, 0xFE00},
        {"stencil reference low byte", [](RsTest&, CONTEXT_3D* x) { x->renderStates[D3DRS_STENCILREF] = 0x3AB; },
         ApplyStencilState, 0, 0x288C, 0xFF, 0xAB},
        {"ZFUNC LESSEQUAL with writes", depth(4, 1), ApplyDepthState, 0, 0x288C, (7u << 29) | (1u << 23),
         (3u << 29) | (1u << 23)},
        {"ZFUNC GREATER without writes", depth(5, 0), ApplyDepthState, 0, 0x288C, (7u << 29) | (1u << 23), 4u << 29},
        {"ZFUNC 9 masked", depth(9, 0), ApplyDepthState, 0, 0x288C, (7u << 29) | (1u << 23), 0},
        {"no depth surface: ALWAYS, no writes",
         [](RsTest&, CONTEXT_3D* x) {
             // Depth testing and writes are both requested, but SetDepth is not called. The
             // handler has to fall back to ALWAYS, 7, with the write bit clear.
             x->depthEnable = 1;
             x->renderStates[D3DRS_ZFUNC] = 4;
             x->renderStates[D3DRS_ZWRITEENABLE] = 1;
         },
         ApplyDepthState, 0, 0x288C, (7u << 29) | (1u << 23), 7u << 29},
        {"depth bounds on",
         [](RsTest& t, CONTEXT_3D* x) {
             t.w->feature = 1u << 9;
             // Clears the enable bit beforehand, so that a set bit afterwards is the handler's
             // work and not part of the background the register starts with.
             t.Reg(0x288C) &= ~(1u << 19);
             x->depthBoundsEnable = 1;
         },
         ApplyDepthBounds, 0, 0x288C, 1u << 19, 1u << 19},
    });
}

// The same depth state is derived twice, with the pixel shader flag as the only difference. With
// the flag set, bit 18 is on, bit 22 off and the early compare is ALWAYS. Without it, bit 22 is on
// and the early compare is ZFUNC itself, LESS, stored as 2 - 1 = 1.
TEST_F(RegisterTable, DerivedBitsOf288C) {
    // Bits 18 (depth output), 22 (level 2) and 29-31 (early compare) belong to the per-draw derived state,
    // which runs after the handlers and decides; bits 24-25 are the render target's and stay.
    SetDepth(kD24S8);
    c->depthEnable = 1;
    Rs(D3DRS_ZFUNC, 2);
    Rs(D3DRS_ALPHAFUNC, 8);
    c->pixelShaderBound = 1;
    Doubles().pixelShaderFlags = 1;
    ComputeDerivedDepthState(&w->hal);
    EXPECT_TRUE(FieldIs(Reg(0x288C), (1u << 18) | (1u << 22) | (7u << 29), (1u << 18) | (7u << 29)));
    // The first pass wrote this register. It is put back to the background because FieldIs also
    // checks that the bits outside the field are unchanged.
    Reg(0x288C) = kBackground;
    Doubles().pixelShaderFlags = 0;
    ComputeDerivedDepthState(&w->hal);
    EXPECT_TRUE(FieldIs(Reg(0x288C), (1u << 18) | (1u << 22) | (7u << 29), (1u << 22) | (1u << 29)));
}

// The handler owns both registers completely, so the rows compare all 32 bits and the background
// must not show through anywhere.
TEST_F(RegisterTable, Stencil2890And2898) {
    auto stencil = [](bool twoSided) {
        return [=](RsTest& t, CONTEXT_3D* x) {
            t.SetDepth(kD24S8);
            uint32_t* r = x->renderStates;
            r[D3DRS_STENCILENABLE] = 1;
            r[D3DRS_STENCILFUNC] = 3;     // EQUAL
            // Bits above the low byte are set on purpose: if the mask were not cut to 0xF0, 0x1F0
            // << 4 would run into the write mask at bit 12.
            r[D3DRS_STENCILMASK] = 0x1F0; // low byte 0xF0
            r[D3DRS_STENCILWRITEMASK] = 0x0F;
            r[D3DRS_STENCILZFAIL] = 7; // INCR
            r[D3DRS_STENCILFAIL] = 2;  // ZERO
            r[D3DRS_STENCILPASS] = 4;  // INCRSAT
            r[D3DRS_TWOSIDEDSTENCILMODE] = twoSided ? 1 : 0;
            r[D3DRS_CCW_STENCILFUNC] = 6;  // NOTEQUAL
            r[D3DRS_CCW_STENCILZFAIL] = 8; // DECR
            r[D3DRS_CCW_STENCILFAIL] = 1;  // KEEP
            r[D3DRS_CCW_STENCILPASS] = 5;  // DECRSAT
        };
    };
    // func 2 | enable 8 | mask 0xF0 << 4 | write 0x0F << 12 | zfail 6 << 20 | fail 1 << 23 | pass 3 << 26
    const uint32_t front = 2 | 8 | 0xF00 | 0xF000 | (6u << 20) | (1u << 23) | (3u << 26);
    // The counter-clockwise functions and operations, each less one. The compare and write masks
    // are those of the front, as Direct3D has only one pair for both faces. Bit 29 marks two-sided
    // operation and is then set in the front word as well.
    const uint32_t back = 5 | 8 | 0xF00 | 0xF000 | (7u << 20) | (0u << 23) | (4u << 26) | (1u << 29);
    Run({
        {"one-sided front", stencil(false), ApplyStencilState, 0, 0x2890, 0xFFFFFFFF, front},
        {"one-sided back is 0", stencil(false), ApplyStencilState, 0, 0x2898, 0xFFFFFFFF, 0},
        {"two-sided front", stencil(true), ApplyStencilState, 0, 0x2890, 0xFFFFFFFF, front | (1u << 29)},
        {"two-sided back", stencil(true), ApplyStencilState, 0, 0x2898, 0xFFFFFFFF, back},
        {"ALWAYS with KEEP, one-sided: no test",
         [](RsTest& t, CONTEXT_3D* x) {
             // A test that passes every pixel and keeps every value has no effect, so the expected
             // word is 7, the ALWAYS function alone, with the enable bit, the masks and the
             // operations all 0.
             t.SetDepth(kD24S8);
             x->renderStates[D3DRS_STENCILENABLE] = 1;
             x->renderStates[D3DRS_STENCILFUNC] = 8;
             x->renderStates[D3DRS_STENCILPASS] = 1;
             x->renderStates[D3DRS_STENCILZFAIL] = 1;
             x->renderStates[D3DRS_STENCILFAIL] = 1;
         },
         ApplyStencilState, 0, 0x2890, 0xFFFFFFFF, 7},
    });
}

// Covers the registers that must follow the depth and stencil state besides the main control word.
// In 0x1FD4 the low three bits are the function less one and bit 3 is the write flag, so LESSEQUAL
// with writes is 3 | 8. In 0x204C, bit 21 stands for writes and bit 22 for reads; ALWAYS and NEVER
// need no stored depth and leave the read bit clear.
TEST_F(RegisterTable, DepthControlAndNeighbours) {
    auto depth = [](uint32_t zfunc, uint32_t writes, uint32_t pool) {
        return [=](RsTest& t, CONTEXT_3D* x) {
            t.SetDepth(kD24S8, pool);
            t.w->support.depthFlags = 1;
            x->depthEnable = 1;
            x->renderStates[D3DRS_ZFUNC] = zfunc;
            x->renderStates[D3DRS_ZWRITEENABLE] = writes;
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sets the capability bit and the two limits but not depthBoundsEnable. Limits are scaled to
    // 24 bits and truncated: 0.5 * 16777215 = 8388607.5 is stored as 8388607. Values outside 0 to
    // 1 are clamped, NaN becomes 0, and each limit goes to two registers, 0x20C0 with 0x2900 and
    // 0x20C4 with 0x2904.
    auto bounds = [](float lo, float hi) {
        return [=](RsTest& t, CONTEXT_3D* x) {
            t.w->feature = 1u << 9;
            x->depthBoundsMin = lo;
            x->depthBoundsMax = hi;
        };
    };
    Run({
        {"1FD4 compare and writes", depth(4, 1, 2), ApplyDepthState, 0, 0x1FD4, 0xF, 3 | 8},
        {"1FD4 without writes", depth(7, 0, 2), ApplyDepthState, 0, 0x1FD4, 0xF, 6},
        {"1FD0 depth path", depth(4, 1, 2), ApplyDepthState, 0, 0x1FD0, 3u << 30, 1u << 30},
        {"204C LESSEQUAL with writes", depth(4, 1, 2), ApplyDepthState, 0, 0x204C, 3u << 21, 3u << 21},
        {"204C ALWAYS: no read", depth(8, 1, 2), ApplyDepthState, 0, 0x204C, 3u << 21, 1u << 21},
        {"204C NEVER: no read", depth(1, 0, 2), ApplyDepthState, 0, 0x204C, 3u << 21, 0},
        {"2048 local video memory", depth(4, 1, 2), ApplyDepthState, 0, 0x2048, 1, 0},
        {"2048 other pool", depth(4, 1, 4), ApplyDepthState, 0, 0x2048, 1, 1},
        {"1FD4 stencil bits",
         [](RsTest& t, CONTEXT_3D* x) {
             // Both faces are set to ALWAYS with KEEP for all operations. A pass-all,
             // write-nothing result takes both sides, so with two-sided mode on the CCW states
             // have to be harmless too.
             t.SetDepth(kD24S8);
             t.w->support.depthFlags = 1;
             x->renderStates[D3DRS_STENCILENABLE] = 1;
             x->renderStates[D3DRS_STENCILFUNC] = 8;
             x->renderStates[D3DRS_STENCILPASS] = 1;
             x->renderStates[D3DRS_STENCILFAIL] = 1;
             x->renderStates[D3DRS_STENCILZFAIL] = 1;
             x->renderStates[D3DRS_TWOSIDEDSTENCILMODE] = 1;
             x->renderStates[D3DRS_CCW_STENCILFUNC] = 8;
             x->renderStates[D3DRS_CCW_STENCILPASS] = 1;
             x->renderStates[D3DRS_CCW_STENCILFAIL] = 1;
             x->renderStates[D3DRS_CCW_STENCILZFAIL] = 1;
         },
         ApplyStencilState, 0, 0x1FD4, (1u << 4) | (1u << 5) | (1u << 11), (1u << 4) | (1u << 5) | (1u << 11)},
        // Stencil off: the test passes every pixel and writes nothing, whatever function and operations are left
        // from when it was on.
        {"1FD4 stencil bits with the stencil off",
         [](RsTest& t, CONTEXT_3D* x) {
             t.SetDepth(kD24S8);
             t.w->support.depthFlags = 1;
             x->renderStates[D3DRS_STENCILENABLE] = 0;
             x->renderStates[D3DRS_STENCILFUNC] = 3; // EQUAL
             x->renderStates[D3DRS_STENCILPASS] = 3; // REPLACE
             x->renderStates[D3DRS_STENCILFAIL] = 1;
             x->renderStates[D3DRS_STENCILZFAIL] = 1;
             // Sets bit 5 beforehand, because the row expects it clear: the handler must actively
             // remove it when the stencil is off, not just leave it alone.
             t.Reg(0x1FD4) |= 1u << 5;
         },
         ApplyStencilState, 0, 0x1FD4, (1u << 4) | (1u << 5) | (1u << 11), (1u << 4) | (1u << 11)},
        {"1FD4 stencil bits with the stencil on, EQUAL and REPLACE",
         [](RsTest& t, CONTEXT_3D* x) {
             t.SetDepth(kD24S8);
             t.w->support.depthFlags = 1;
             x->renderStates[D3DRS_STENCILENABLE] = 1;
             x->renderStates[D3DRS_STENCILFUNC] = 3;
             x->renderStates[D3DRS_STENCILPASS] = 3;
             x->renderStates[D3DRS_STENCILFAIL] = 1;
             x->renderStates[D3DRS_STENCILZFAIL] = 1;
             // The reverse of the row before: bits 4 and 11 start set and must be cleared, since
             // EQUAL can reject pixels and REPLACE writes the stencil.
             t.Reg(0x1FD4) |= 1u << 4 | 1u << 11;
         },
         ApplyStencilState, 0, 0x1FD4, (1u << 4) | (1u << 5) | (1u << 11), 1u << 5},
        {"1FD4 depth bounds",
         [](RsTest& t, CONTEXT_3D* x) {
             t.w->feature = 1u << 9;
             t.Reg(0x288C) &= ~(1u << 19);
             x->depthBoundsEnable = 1;
         },
         ApplyDepthBounds, 0, 0x1FD4, 1u << 19, 1u << 19},
        {"1F80 slope bias", [](RsTest& t, CONTEXT_3D*) { t.RsF(D3DRS_SLOPESCALEDEPTHBIAS, 1.5f); },
         ApplySlopeScaleDepthBias, 0, 0x1F80, 0xFFFFFFFF, 0x3FC00000},
        {"20C0 minimum", bounds(0.5f, 1.0f), ApplyDepthBounds, 0, 0x20C0, 0xFFFFFFFF, 8388607},
        {"2900 minimum", bounds(0.5f, 1.0f), ApplyDepthBounds, 0, 0x2900, 0xFFFFFFFF, 8388607},
        {"20C4 maximum", bounds(0.0f, 1.0f), ApplyDepthBounds, 0, 0x20C4, 0xFFFFFFFF, 16777215},
        {"2904 maximum", bounds(0.0f, 1.0f), ApplyDepthBounds, 0, 0x2904, 0xFFFFFFFF, 16777215},
        {"20C0 NaN", bounds(nan, 2.0f), ApplyDepthBounds, 0, 0x20C0, 0xFFFFFFFF, 0},
        {"20C4 above 1 saturates", bounds(nan, 2.0f), ApplyDepthBounds, 0, 0x20C4, 0xFFFFFFFF, 16777215},
        {"20C0 negative", bounds(-1.0f, 0.25f), ApplyDepthBounds, 0, 0x20C0, 0xFFFFFFFF, 0},
        {"no depth-bounds capability", bounds(0.5f, 1.0f),
         [](uint32_t i, uint32_t m, CONTEXT_3D* x) {
             // Removes the capability just before the call, after the shared setup has granted it.
             // The row's field is 0, so the whole of 0x20C0 must stay untouched. The lambda
             // captures nothing, which is what lets it convert to the plain function pointer that
             // a row holds.
             x->owner->HwAdapter->FeatureWord[0] = 0;
             ApplyDepthBounds(i, m, x);
         },
         0, 0x20C0, 0, 0},
    });
}

} // namespace
} // namespace orx_test
