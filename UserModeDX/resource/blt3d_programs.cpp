// The pixel programs of the engine's 3D copy forms, as Direct3D 9 ps_2_0 token streams written at compile time by
// a small token writer. Each stream has the length its form expects; a program shorter than that carries a
// comment block after its version token (the shader front end skips comments), so that the stream length stays
// the same whatever the instructions. The driver's constants arrive in c0 to c10; the programs' own constants
// (BT.601 rows, small literals) are defined from c24 on.
#include "UserModeDX/resource/blt3d_programs.h"

#include <array>
#include <bit>
#include <cstddef>
#include <initializer_list>

namespace {

// ---- the token writer
constexpr uint32_t kProgramVersion = 0xFFFF0200, kProgramEnd = 0x0000FFFF, kComment = 0xFFFE;
constexpr uint32_t kCommentShift = 16, kLengthShift = 24, kSourceModShift = 24, kSwizzleShift = 16, kMaskShift = 16;
constexpr uint32_t kParam = 0x80000000, kSaturate = 0x00100000, kNeg = 1;
constexpr uint32_t kProgramUsageTexcoord = 0x80000000, kProgramUsage2D = 0x90000000;
// Opcodes of the token format, and the driver's three-source smallest and largest.
constexpr uint32_t OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7, OP_DP3 = 8,
                   OP_DP4 = 9, OP_LRP = 18, OP_FRC = 19, OP_DCL = 31, OP_ABS = 35, OP_TEXKILL = 65, OP_TEXLD = 66,
                   OP_DEF = 81, OP_CMP = 88, OP_SMALLEST3 = 0x63, OP_LARGEST3 = 0x64;
// Register types.
constexpr uint32_t REG_TEMP = 0, REG_CONST = 2, REG_TEXCOORD = 3, REG_COLOR_OUT = 8, REG_SAMPLER = 10;
constexpr uint32_t SWZ_XYZW = 0xE4, SWZ_X = 0x00, SWZ_Y = 0x55, SWZ_Z = 0xAA, SWZ_W = 0xFF, SWZ_ZWXY = 0x4E;
constexpr uint32_t MASK_X = 1, MASK_Y = 2, MASK_Z = 4, MASK_W = 8, MASK_XY = 3, PROGRAM_MASK_ALL = 0xF;

struct Reg {
    uint32_t type, num;
    uint32_t swizzle = SWZ_XYZW;
    uint32_t mask = PROGRAM_MASK_ALL;
    uint32_t mod = 0;    // source modifier
    uint32_t result = 0; // destination modifier bits
    constexpr Reg sw(uint32_t s) const { return {type, num, s, mask, mod, result}; }
    constexpr Reg x() const { return sw(SWZ_X); }
    constexpr Reg y() const { return sw(SWZ_Y); }
    constexpr Reg z() const { return sw(SWZ_Z); }
    constexpr Reg w() const { return sw(SWZ_W); }
    constexpr Reg m(uint32_t k) const { return {type, num, swizzle, k, mod, result}; }
    constexpr Reg neg() const { return {type, num, swizzle, mask, kNeg, result}; }
    constexpr Reg sat() const { return {type, num, swizzle, mask, mod, kSaturate}; }
    constexpr uint32_t TypeBits() const { return ((type & 7) << 28) | ((type & 0x18) << 8); }
    constexpr uint32_t Dst() const { return kParam | TypeBits() | (mask << kMaskShift) | result | num; }
    constexpr uint32_t Src() const {
        return kParam | TypeBits() | (swizzle << kSwizzleShift) | (mod << kSourceModShift) | num;
    }
};
constexpr Reg r(uint32_t n) {
    return {REG_TEMP, n};
}
constexpr Reg c(uint32_t n) {
    return {REG_CONST, n};
}
constexpr Reg t(uint32_t n) {
    return {REG_TEXCOORD, n};
}
constexpr Reg s(uint32_t n) {
    return {REG_SAMPLER, n};
}
constexpr Reg oC0{REG_COLOR_OUT, 0};

// The programs' own constants.
constexpr uint32_t C_LITERALS = 31;     // (2, 1, 0.5, 0)
constexpr uint32_t C_KEY_LITERALS = 30; // (1, 3 / 1024, -1, 1)
constexpr uint32_t C_TO_RGB = 24;       // three rows: (Y, U, V, 1) to red, green, blue (BT.601)
constexpr uint32_t C_TO_YUV = 27;       // three rows: (red, green, blue, 1) to Y, U, V (BT.601)

constexpr size_t kMaxWords = 320;

struct Writer {
    std::array<uint32_t, kMaxWords> words{};
    size_t n = 0;
    constexpr void Put(uint32_t w) {
        if (n >= kMaxWords)
            throw "program too long"; // not a constant expression: the build fails
        words[n++] = w;
    }
    constexpr void Op(uint32_t op, Reg d, std::initializer_list<Reg> sources) {
        Put(op | (static_cast<uint32_t>(1 + sources.size()) << kLengthShift));
        Put(d.Dst());
        for (const Reg& x : sources)
            Put(x.Src());
    }
    constexpr void Def(uint32_t reg, float a, float b, float cc, float d) {
        Put(OP_DEF | (5u << kLengthShift));
        Put(c(reg).Dst());
        for (float f : {a, b, cc, d})
            Put(std::bit_cast<uint32_t>(f));
    }
    constexpr void DclTexcoord(uint32_t n2) {
        Put(OP_DCL | (2u << kLengthShift));
        Put(kProgramUsageTexcoord);
        Put(t(n2).m(MASK_XY).Dst());
    }
    constexpr void DclSampler(uint32_t n2) {
        Put(OP_DCL | (2u << kLengthShift));
        Put(kProgramUsage2D);
        Put(s(n2).Dst());
    }
    constexpr void Texld(Reg d, Reg coord, uint32_t sampler) { Op(OP_TEXLD, d, {coord, s(sampler)}); }
    constexpr void Texkill(Reg d) {
        Put(OP_TEXKILL | (1u << kLengthShift));
        Put(d.Dst());
    }
    constexpr void Mov(Reg d, Reg a) { Op(OP_MOV, d, {a}); }
    constexpr void Add(Reg d, Reg a, Reg b) { Op(OP_ADD, d, {a, b}); }
    constexpr void Sub(Reg d, Reg a, Reg b) { Op(OP_SUB, d, {a, b}); }
    constexpr void Mul(Reg d, Reg a, Reg b) { Op(OP_MUL, d, {a, b}); }
    constexpr void Mad(Reg d, Reg a, Reg b, Reg cc) { Op(OP_MAD, d, {a, b, cc}); }
    constexpr void Dp3(Reg d, Reg a, Reg b) { Op(OP_DP3, d, {a, b}); }
    constexpr void Dp4(Reg d, Reg a, Reg b) { Op(OP_DP4, d, {a, b}); }
    constexpr void Cmp(Reg d, Reg a, Reg b, Reg cc) { Op(OP_CMP, d, {a, b, cc}); }
    constexpr void Lrp(Reg d, Reg a, Reg b, Reg cc) { Op(OP_LRP, d, {a, b, cc}); }
    constexpr void Abs(Reg d, Reg a) { Op(OP_ABS, d, {a}); }
    constexpr void Frc(Reg d, Reg a) { Op(OP_FRC, d, {a}); }
    constexpr void Rsq(Reg d, Reg a) { Op(OP_RSQ, d, {a}); }
    constexpr void Rcp(Reg d, Reg a) { Op(OP_RCP, d, {a}); }
    // d = a * b + c on (x, y, z) with the row constant's w as the constant term, per output channel.
    constexpr void Rows(Reg d, Reg a, uint32_t firstRow) {
        Dp4(d.m(MASK_X), a, c(firstRow));
        Dp4(d.m(MASK_Y), a, c(firstRow + 1));
        Dp4(d.m(MASK_Z), a, c(firstRow + 2));
    }
    // Declarations of n texture-coordinate sets and m samplers.
    constexpr void Inputs(uint32_t sets, uint32_t samplers) {
        for (uint32_t i = 0; i < sets; ++i)
            DclTexcoord(i);
        for (uint32_t i = 0; i < samplers; ++i)
            DclSampler(i);
    }
    constexpr void Literals() { Def(C_LITERALS, 2.0f, 1.0f, 0.5f, 0.0f); }
    constexpr void ToRgbRows() {
        Def(C_TO_RGB, 1.164f, 0.0f, 1.596f, -0.8708f);
        Def(C_TO_RGB + 1, 1.164f, -0.391f, -0.813f, 0.5293f);
        Def(C_TO_RGB + 2, 1.164f, 2.018f, 0.0f, -1.0818f);
    }
    constexpr void ToYuvRows() {
        Def(C_TO_YUV, 0.257f, 0.504f, 0.098f, 0.0625f);
        Def(C_TO_YUV + 1, -0.148f, -0.291f, 0.439f, 0.5f);
        Def(C_TO_YUV + 2, 0.439f, -0.368f, -0.071f, 0.5f);
    }
    // The eight neighbour taps n0 to n7 of sets t0 to t7 into r0 to r7.
    constexpr void EightTaps() {
        for (uint32_t i = 0; i < 8; ++i)
            Texld(r(i), t(i), 0);
    }
    // Gy = (n0 + 2 n1 + n2) - (n5 + 2 n6 + n7) into r8, Gx = (n0 + 2 n3 + n5) - (n2 + 2 n4 + n7) into r9.
    constexpr void Gradients() {
        const Reg two = c(C_LITERALS).x();
        Add(r(8), r(0), r(2));
        Mad(r(8), r(1), two, r(8));
        Add(r(9), r(5), r(7));
        Mad(r(9), r(6), two, r(9));
        Sub(r(8), r(8), r(9));
        Add(r(9), r(0), r(5));
        Mad(r(9), r(3), two, r(9));
        Add(r(10), r(2), r(7));
        Mad(r(10), r(4), two, r(10));
        Sub(r(9), r(9), r(10));
    }
    // sqrt(a * a + b * b) per channel x, y, z of a and b into d; a, b and scratch are overwritten.
    constexpr void Magnitude(Reg d, Reg a, Reg b, Reg scratch) {
        Mul(a, a, a);
        Mad(a, b, b, a);
        for (uint32_t mask : {MASK_X, MASK_Y, MASK_Z}) {
            const uint32_t swz = mask == MASK_X ? SWZ_X : mask == MASK_Y ? SWZ_Y : SWZ_Z;
            Rsq(scratch.m(mask), a.sw(swz));
            Rcp(d.m(mask), scratch.sw(swz));
        }
    }
    constexpr void Out(Reg a) { Mov(oC0, a); }
};

// The final stream: version, a comment block that fills the stream to `Words`, the body, the end token.
template <size_t Words, typename Body> constexpr std::array<uint32_t, Words> Program(Body body) {
    Writer w;
    body(w);
    const size_t natural = w.n + 2;
    if (natural > Words)
        throw "program length";
    std::array<uint32_t, Words> out{};
    size_t k = 0;
    out[k++] = kProgramVersion;
    if (natural < Words) {
        const uint32_t fill = static_cast<uint32_t>(Words - natural - 1);
        out[k++] = kComment | (fill << kCommentShift);
        for (uint32_t i = 0; i < fill; ++i)
            out[k++] = 0;
    }
    for (size_t i = 0; i < w.n; ++i)
        out[k++] = w.words[i];
    out[k++] = kProgramEnd;
    return out;
}

// ---- the programs (index: what it computes)

// 1: (t - 0.5) x 2 + 0.5 per channel.
constexpr auto kContrast = Program<36>([](Writer& w) {
    w.Literals();
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Sub(r(0), r(0), c(C_LITERALS).z());
    w.Mad(r(0), r(0), c(C_LITERALS).x(), c(C_LITERALS).z());
    w.Out(r(0));
});

// 2: the texel's channels as (z, w, x, y).
constexpr auto kChannelRotation = Program<27>([](Writer& w) {
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Out(r(0).sw(SWZ_ZWXY));
});

// 3: texture 1 blended over texture 0 by its alpha.
constexpr auto kOverlayBlend = Program<30>([](Writer& w) {
    w.Inputs(2, 2);
    w.Texld(r(0), t(0), 0);
    w.Texld(r(1), t(1), 1);
    w.Lrp(r(0), r(1).w(), r(1), r(0));
    w.Out(r(0));
});

// 4: three planes: first and fourth channel from texture 0, second from texture 2, third from texture 1.
constexpr auto kPlanar = Program<35>([](Writer& w) {
    w.Inputs(1, 3);
    w.Texld(r(0), t(0), 0);
    w.Texld(r(1), t(0), 1);
    w.Texld(r(2), t(0), 2);
    w.Mov(r(0).m(MASK_Y), r(2));
    w.Mov(r(0).m(MASK_Z), r(1));
    w.Out(r(0));
});

// 5: plain copy.
constexpr auto kCopy = Program<15>([](Writer& w) {
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Out(r(0));
});

// 6: the 4 x 3 matrix c0 to c2 on the texel (its fourth channel 1 for the formats this form reads).
constexpr auto kMatrix = Program<31>([](Writer& w) {
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Rows(r(1), r(0), 0);
    w.Mov(r(1).m(MASK_W), r(0));
    w.Out(r(1));
});

// 7: relief: (Gy + Gx + 1) x 0.5 on all channels. 8: then the matrix c0 to c2 on (x, y, z, 1).
template <bool WithMatrix> constexpr void Relief(Writer& w) {
    w.Literals();
    w.Inputs(8, 1);
    w.EightTaps();
    w.Gradients();
    w.Add(r(8), r(8), r(9));
    w.Add(r(8), r(8), c(C_LITERALS).y());
    w.Mul(r(8), r(8), c(C_LITERALS).z());
    if (WithMatrix) {
        w.Mov(r(9), r(8));
        w.Mov(r(9).m(MASK_W), c(C_LITERALS).y());
        w.Rows(r(8), r(9), 0);
    }
    w.Out(r(8));
}
constexpr auto kRelief = Program<138>(Relief<false>);
constexpr auto kReliefMatrix = Program<148>(Relief<true>);

// 9: edge strength of the taps turned into RGB (BT.601), back to YUV; 10: the matrix c0 to c2 instead of the
// way back. The Sobel weights sum to 0, so the gradients of the turned taps are the gradients turned by the
// linear part of the rows.
template <bool WithMatrix> constexpr void ColourEdges(Writer& w) {
    w.Literals();
    w.ToRgbRows();
    if (!WithMatrix)
        w.ToYuvRows();
    w.Inputs(8, 1);
    w.EightTaps();
    w.Gradients();
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t mask = 1u << i;
        w.Dp3(r(10).m(mask), r(8), c(C_TO_RGB + i));
        w.Dp3(r(11).m(mask), r(9), c(C_TO_RGB + i));
    }
    w.Magnitude(r(8), r(10), r(11), r(9));
    w.Mov(r(8).m(MASK_W), c(C_LITERALS).y());
    w.Rows(r(9), r(8), WithMatrix ? 0 : C_TO_YUV);
    w.Mov(r(9).m(MASK_W), r(0));
    w.Out(r(9));
}
constexpr auto kColourEdges = Program<261>(ColourEdges<false>);
constexpr auto kColourEdgesMatrix = Program<243>(ColourEdges<true>);

// 11 and 12: edge strength per channel x, y, z, w of n0; 13 and 14: then the matrix c0 to c2 on (x, y, z, 1).
template <bool WithMatrix> constexpr void Edges(Writer& w) {
    w.Literals();
    w.Inputs(8, 1);
    w.EightTaps();
    w.Gradients();
    w.Magnitude(r(10), r(8), r(9), r(11));
    if (WithMatrix) {
        w.Mov(r(10).m(MASK_W), c(C_LITERALS).y());
        w.Rows(r(11), r(10), 0);
        w.Mov(r(11).m(MASK_W), r(0));
        w.Out(r(11));
    } else {
        w.Mov(r(10).m(MASK_W), r(0));
        w.Out(r(10));
    }
}
constexpr auto kEdges = Program<159>(Edges<false>);
constexpr auto kEdgesMatrix = Program<169>(Edges<true>);

// 15 and 16: line de-interlacing. Set 0 carries the row in texels, sets 1 to 3 the texel and the rows above and
// below. 15 keeps set 1 on odd rows and uses set 3 above row c1; 16 keeps set 1 on even rows and uses set 2 from
// row c1 on.
template <bool OddKept> constexpr void Deinterlace(Writer& w) {
    w.Inputs(4, 1);
    w.Texld(r(1), t(1), 0);
    w.Texld(r(2), t(2), 0);
    w.Texld(r(3), t(3), 0);
    w.Add(r(4), r(2), r(3));
    w.Mul(r(4), r(4), c(0).x());
    w.Sub(r(5), t(0).y(), c(1));
    if (OddKept)
        w.Cmp(r(4), r(5), r(4), r(3));
    else
        w.Cmp(r(4), r(5), r(2), r(4));
    w.Mul(r(6), t(0).y(), c(0).x());
    w.Frc(r(6), r(6));
    w.Sub(r(6), r(6), c(0).x());
    if (OddKept)
        w.Cmp(r(0), r(6), r(1), r(4));
    else
        w.Cmp(r(0), r(6), r(4), r(1));
    w.Out(r(0));
}
constexpr auto kDeinterlaceOdd = Program<68>(Deinterlace<true>);
constexpr auto kDeinterlaceEven = Program<68>(Deinterlace<false>);

// 21: c0 x t0 - c1 x t1. 22: c3 x t0 - c4 x t1 through the matrix c0 to c2 (with both alphas 1 the difference's
// fourth channel is 1).
constexpr auto kDifference = Program<34>([](Writer& w) {
    w.Inputs(2, 2);
    w.Texld(r(0), t(0), 0);
    w.Texld(r(1), t(1), 1);
    w.Mul(r(0), r(0), c(0));
    w.Mad(r(0), r(1), c(1).neg(), r(0));
    w.Out(r(0));
});
constexpr auto kDifferenceMatrix = Program<50>([](Writer& w) {
    w.Inputs(2, 2);
    w.Texld(r(0), t(0), 0);
    w.Texld(r(1), t(1), 1);
    w.Mul(r(0), r(0), c(3));
    w.Mad(r(0), r(1), c(4).neg(), r(0));
    w.Rows(r(1), r(0), 0);
    w.Mov(r(1).m(MASK_W), r(0));
    w.Out(r(1));
});

// 39 to 54: the adaptive 8-tap filters of phase p (taps j at offset p - j; tap p is the phase's own). Weights by
// distance from the own tap: c9, c0, c6, -c8 (a missing tap reads the nearest end tap). Where the spread of the
// taps reaches c3 the own tap is kept. The result is doubled around c10; the video forms then turn it into RGB
// with c2 (1) as the fourth channel.
template <uint32_t Phase, bool ToRgb> constexpr void EightTap(Writer& w) {
    if (ToRgb)
        w.ToRgbRows();
    w.Inputs(8, 1);
    w.EightTaps();
    const auto tap = [](int32_t j) { return r(static_cast<uint32_t>(j < 0 ? 0 : j > 7 ? 7 : j)); };
    const int32_t p = static_cast<int32_t>(Phase);
    w.Mul(r(8), tap(p), c(9));
    const Reg weights[3] = {c(0), c(6), c(8).neg()};
    for (int32_t d = 1; d <= 3; ++d) {
        w.Mad(r(8), tap(p - d), weights[d - 1], r(8));
        w.Mad(r(8), tap(p + d), weights[d - 1], r(8));
    }
    w.Op(OP_SMALLEST3, r(9), {r(0), r(1), r(2)});
    w.Op(OP_SMALLEST3, r(9), {r(9), r(3), r(4)});
    w.Op(OP_SMALLEST3, r(9), {r(9), r(5), r(6)});
    w.Op(OP_SMALLEST3, r(9), {r(9), r(7), r(7)});
    w.Op(OP_LARGEST3, r(10), {r(0), r(1), r(2)});
    w.Op(OP_LARGEST3, r(10), {r(10), r(3), r(4)});
    w.Op(OP_LARGEST3, r(10), {r(10), r(5), r(6)});
    w.Op(OP_LARGEST3, r(10), {r(10), r(7), r(7)});
    w.Sub(r(10), r(10), r(9));
    w.Sub(r(10), r(10), c(3));
    w.Cmp(r(8), r(10), tap(p), r(8));
    w.Add(r(8), r(8), r(8));
    w.Sub(r(8), r(8), c(10));
    if (ToRgb) {
        w.Mov(r(8).m(MASK_W), c(2).x());
        w.Rows(r(9), r(8), C_TO_RGB);
        w.Mov(r(9).m(MASK_W), c(2).x());
        w.Out(r(9));
    } else {
        w.Out(r(8));
    }
}
constexpr size_t kEightTapWords = 180, kEightTapRgbWords = 195;
constexpr std::array<std::array<uint32_t, kEightTapWords>, 8> kEightTap = {
    Program<kEightTapWords>(EightTap<0, false>), Program<kEightTapWords>(EightTap<1, false>),
    Program<kEightTapWords>(EightTap<2, false>), Program<kEightTapWords>(EightTap<3, false>),
    Program<kEightTapWords>(EightTap<4, false>), Program<kEightTapWords>(EightTap<5, false>),
    Program<kEightTapWords>(EightTap<6, false>), Program<kEightTapWords>(EightTap<7, false>)};
constexpr std::array<std::array<uint32_t, kEightTapRgbWords>, 8> kEightTapRgb = {
    Program<kEightTapRgbWords>(EightTap<0, true>), Program<kEightTapRgbWords>(EightTap<1, true>),
    Program<kEightTapRgbWords>(EightTap<2, true>), Program<kEightTapRgbWords>(EightTap<3, true>),
    Program<kEightTapRgbWords>(EightTap<4, true>), Program<kEightTapRgbWords>(EightTap<5, true>),
    Program<kEightTapRgbWords>(EightTap<6, true>), Program<kEightTapRgbWords>(EightTap<7, true>)};

// 59: colour key: discarded when the absolute differences of the first three channels from c0 sum to at most
// 3 / 1024, else copied.
constexpr auto kColourKey = Program<56>([](Writer& w) {
    w.Def(C_KEY_LITERALS, 1.0f, 0.0029296875f, -1.0f, 1.0f);
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Sub(r(1), r(0), c(0));
    w.Abs(r(1), r(1));
    w.Dp3(r(1), r(1), c(C_KEY_LITERALS).x());
    w.Add(r(1), r(1), c(C_KEY_LITERALS).y().neg());
    w.Cmp(r(1), r(1).neg(), c(C_KEY_LITERALS).z(), c(C_KEY_LITERALS).w());
    w.Texkill(r(1));
    w.Out(r(0));
});

// 61: nonlinear horizontal stretch: u' = 0.5 + s (2 c1.z |s| + c1.w) with s = u - 0.5.
constexpr auto kNonlinearStretch = Program<63>([](Writer& w) {
    w.Inputs(1, 1);
    w.Sub(r(0).m(MASK_X), t(0).x(), c(0).x());
    w.Abs(r(1).m(MASK_X), r(0).x());
    w.Mul(r(1).m(MASK_X), r(1).x(), c(1).z());
    w.Add(r(1).m(MASK_X), r(1).x(), r(1).x());
    w.Add(r(1).m(MASK_X), r(1).x(), c(1).w());
    w.Mad(r(2).m(MASK_X), r(0).x(), r(1).x(), c(0).x());
    w.Mov(r(2).m(MASK_Y), t(0).y());
    w.Texld(r(2), r(2), 0);
    w.Out(r(2));
});

// 62: tonal range of the luma: saturate((Y - c0.x) x c0.z), the other channels unchanged.
constexpr void LumaRange(Writer& w, Reg v, Reg scratch) {
    w.Sub(scratch.m(MASK_X), v.x(), c(0).x());
    w.Mul(v.m(MASK_X).sat(), scratch.x(), c(0).z());
}
constexpr auto kTonalRange = Program<37>([](Writer& w) {
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    LumaRange(w, r(0), r(1));
    w.Out(r(0));
});

// 63: the luma range, then YUV to RGB (BT.601), alpha 1 (c1.x).
constexpr auto kTonalToRgb = Program<65>([](Writer& w) {
    w.ToRgbRows();
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    LumaRange(w, r(0), r(1));
    w.Mov(r(0).m(MASK_W), c(1).x());
    w.Rows(r(1), r(0), C_TO_RGB);
    w.Mov(r(1).m(MASK_W), c(1).x());
    w.Out(r(1));
});

// 64: RGB to YUV, the luma range, back to RGB, alpha 1 (c1.x).
constexpr auto kTonalRgb = Program<90>([](Writer& w) {
    w.ToYuvRows();
    w.ToRgbRows();
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Mov(r(0).m(MASK_W), c(1).x());
    w.Rows(r(1), r(0), C_TO_YUV);
    w.Mov(r(1).m(MASK_W), c(1).x());
    LumaRange(w, r(1), r(2));
    w.Rows(r(0), r(1), C_TO_RGB);
    w.Out(r(0));
});

// 71: RGB to YUV, the constant terms multiplied by the texel's fourth channel. The first product fills all four
// channels, so that no channel of the result is left unwritten; a YUY2 target keeps no alpha.
constexpr auto kToYuv = Program<46>([](Writer& w) {
    w.ToYuvRows();
    w.Inputs(1, 1);
    w.Texld(r(0), t(0), 0);
    w.Dp4(r(1), r(0), c(C_TO_YUV + 2));
    w.Dp4(r(1).m(MASK_X), r(0), c(C_TO_YUV));
    w.Dp4(r(1).m(MASK_Y), r(0), c(C_TO_YUV + 1));
    w.Out(r(1));
});

template <size_t N> constexpr BLT3D_PROGRAM Entry(uint32_t index, const std::array<uint32_t, N>& tokens) {
    return {index, tokens.data(), static_cast<uint32_t>(N * sizeof(uint32_t))};
}

const BLT3D_PROGRAM kPrograms[] = {
    Entry(1, kContrast),
    Entry(2, kChannelRotation),
    Entry(3, kOverlayBlend),
    Entry(4, kPlanar),
    Entry(5, kCopy),
    Entry(6, kMatrix),
    Entry(7, kRelief),
    Entry(8, kReliefMatrix),
    Entry(9, kColourEdges),
    Entry(10, kColourEdgesMatrix),
    Entry(11, kEdges),
    Entry(12, kEdges),
    Entry(13, kEdgesMatrix),
    Entry(14, kEdgesMatrix),
    Entry(15, kDeinterlaceOdd),
    Entry(16, kDeinterlaceEven),
    Entry(21, kDifference),
    Entry(22, kDifferenceMatrix),
    Entry(39, kEightTap[0]),
    Entry(40, kEightTap[1]),
    Entry(41, kEightTap[2]),
    Entry(42, kEightTap[3]),
    Entry(43, kEightTap[4]),
    Entry(44, kEightTap[5]),
    Entry(45, kEightTap[6]),
    Entry(46, kEightTap[7]),
    Entry(47, kEightTapRgb[0]),
    Entry(48, kEightTapRgb[1]),
    Entry(49, kEightTapRgb[2]),
    Entry(50, kEightTapRgb[3]),
    Entry(51, kEightTapRgb[4]),
    Entry(52, kEightTapRgb[5]),
    Entry(53, kEightTapRgb[6]),
    Entry(54, kEightTapRgb[7]),
    Entry(59, kColourKey),
    Entry(61, kNonlinearStretch),
    Entry(62, kTonalRange),
    Entry(63, kTonalToRgb),
    Entry(64, kTonalRgb),
    Entry(71, kToYuv),
};

} // namespace

const BLT3D_PROGRAM* FindBlt3DProgram(uint32_t index) {
    for (const BLT3D_PROGRAM& p : kPrograms)
        if (p.Index == index)
            return &p;
    return nullptr;
}

const BLT3D_PROGRAM* Blt3DPrograms(uint32_t* count) {
    if (count)
        *count = static_cast<uint32_t>(sizeof kPrograms / sizeof kPrograms[0]);
    return kPrograms;
}
