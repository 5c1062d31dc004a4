/*
 * Executes Direct3D vertex shader tokens on a software machine and also runs the driver's native
 * records through the adapter, both filling the same Outputs layout. RunReference owns the token
 * cursor: it resolves flow control, constant definitions, predication and relative addressing,
 * then hands each arithmetic instruction to Execute. Execute fetches operands through ReadSource
 * and stores through WriteDest, with all registers held in one RefMachine per run. Failures travel
 * back as false plus a text in the error string. RunNative interprets nothing itself and converts
 * between the two sets of input and output structures.
 */
#include "tests/UserModeDX/shader/vs_interpreters.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/adapter/native_vs.h"

namespace orx_test::interp {

namespace {

// The words of one record of the translator.
constexpr uint32_t kRecordWords = 6;

float Dot3(const Vec4& a, const Vec4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float Dot4(const Vec4& a, const Vec4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

Vec4 Splat(float f) {
    return {f, f, f, f};
}

// The sign is dropped first, so -8 gives 3. Zero returns minus infinity directly instead of
// passing through log2, which would raise the divide-by-zero flag.
float Log2Abs(float x) {
    const float v = std::fabs(x);
    return v != 0.0f ? std::log2(v) : -std::numeric_limits<float>::infinity();
}

// An input of exactly 1 returns exactly 1. Zero divides to an infinity that keeps the sign of the
// zero.
float Rcp(float x) {
    if (x == 1.0f)
        return 1.0f;
    return 1.0f / x;
}

// Works on the magnitude, so -4 gives 0.5 and not NaN, and zero gives infinity.
float Rsq(float x) {
    const float v = std::fabs(x);
    if (v == 1.0f)
        return 1.0f;
    return 1.0f / std::sqrt(v);
}

// Reads x as the diffuse term, y as the specular base and w as the power. For example (0.5, 0.5,
// 0, 2) gives (1, 0.5, 0.25, 1). The power is clamped on both sides before use, so 200 becomes
// 127.9961.
Vec4 Lit(const Vec4& s) {
    Vec4 d{1.0f, 0.0f, 0.0f, 1.0f};
    float power = s[3];
    constexpr float kMaxPower = 127.9961f;
    if (power < -kMaxPower)
        power = -kMaxPower;
    else if (power > kMaxPower)
        power = kMaxPower;
    // The specular term sits inside the diffuse test, so a surface facing away (x not above 0)
    // keeps both at 0 whatever y holds.
    if (s[0] > 0.0f) {
        d[1] = s[0];
        if (s[1] > 0.0f)
            d[2] = std::pow(s[1], power);
    }
    return d;
}

// Builds a distance vector from two partial ones: y values 9 and 1/3, z 9 and w 1/3 give (1, 3, 9,
// 1/3), that is 1, d, d squared and 1/d for d = 3.
Vec4 DstOp(const Vec4& a, const Vec4& b) {
    return {1.0f, a[1] * b[1], a[2], b[3]};
}

int32_t ToInt(float f) {
    // Written as a negated range test so that NaN, which fails both comparisons, also ends up as
    // 0. Casting a float outside the int32_t range is undefined, so the test has to precede the
    // cast. The cast truncates, which is why the callers floor or round first.
    if (!(f > -1.0e9f && f < 1.0e9f))
        return 0;
    return static_cast<int32_t>(f);
}

// Components outside the mask keep their old value, so several partial writes can build up one
// register.
void Write(Vec4* reg, const Vec4& value, uint32_t mask, bool saturate) {
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) == 0)
            continue;
        float f = value[c];
        // fmax returns its other argument when one is NaN, so a NaN saturates to 0.
        if (saturate)
            f = std::fmin(std::fmax(f, 0.0f), 1.0f);
        (*reg)[c] = f;
    }
}

// ---------------------------------------------------------------- the Direct3D reference
struct Operand {
    uint32_t Type = 0;
    uint32_t Num = 0;
    // 0xE4 is 11 10 01 00 in binary, so each component selects itself.
    uint32_t Swizzle = 0xE4; // token layout: x in bits 0-1
    uint32_t Mod = 0;
    bool Relative = false;
    // Type 3 is the address register. The default matters for vs_1_x, whose relative operands
    // carry no address token and so use A0[0].
    uint32_t AddrType = 3;
    uint32_t AddrComp = 0;
};

// The state of one reference run. In and Out are borrowed and must outlive it, while the constants
// are copies because def, defi and defb overwrite them during a run.
struct RefMachine {
    const Inputs* In;
    Vec4 C[256]{};
    int32_t A0[4]{};
    Outputs* Out;
    bool V2 = false;
    int32_t I[16][4]{};
    bool B[16]{};
    bool P[4]{};    // the predicate register
    int32_t AL = 0; // the loop counter register
};

// The register type is split in the token: bits 28-30 hold its low three bits and bits 11-12 its
// high two. Type 19, for example, is 3 in the low field and 2 in the high one, 2 * 8 + 3.
uint32_t TypeOf(uint32_t token) {
    return ((token >> 28) & 7) | ((token >> 11) & 3) << 3;
}

// Fetches the whole register, then swizzles, then negates. On failure *out is left untouched and
// *error is set.
bool ReadSource(RefMachine& m, const Operand& o, Vec4* out, std::string* error) {
    Vec4 raw{};
    switch (o.Type) {
        case 0:
            raw = m.Out->Temp[o.Num & 15];
            // Marks the register as read even if the swizzle uses a single component of it or an
            // earlier instruction has written it.
            m.Out->TempRead |= static_cast<uint16_t>(1u << (o.Num & 15));
            break;
        case 1: {
            // v[aL + n] and v[a0 + n]: the index wraps to the sixteen inputs, as the driver's reads do.
            const int32_t index = static_cast<int32_t>(o.Num) + (!o.Relative        ? 0
                                                                 : o.AddrType == 15 ? m.AL
                                                                                    : m.A0[o.AddrComp & 3]);
            raw = m.In->V[index & 15];
            break;
        }
        case 2: {
            int32_t index = static_cast<int32_t>(o.Num);
            if (o.Relative)
                index += o.AddrType == 15 ? m.AL : m.A0[o.AddrComp & 3];
            // Unlike the inputs, constants do not wrap: an index below 0 or above 255 after the
            // relative offset reads as four zeros.
            raw = index >= 0 && index < 256 ? m.C[index] : Vec4{};
            break;
        }
        case 19: // the predicate register, as 1 and 0
            for (uint32_t c = 0; c < 4; ++c)
                raw[c] = m.P[c] ? 1.0f : 0.0f;
            break;
        default:
            *error = "source type " + std::to_string(o.Type);
            return false;
    }
    Vec4 v{};
    // Two bits per result component, lowest first: a swizzle of 0x1B gives w, z, y, x, and 0x00
    // spreads x over all four.
    for (uint32_t c = 0; c < 4; ++c)
        v[c] = raw[(o.Swizzle >> (2 * c)) & 3];
    if (o.Mod == 1) {
        for (float& f : v)
            f = -f;
    } else if (o.Mod != 0) {
        *error = "source modifier " + std::to_string(o.Mod);
        return false;
    }
    *out = v;
    return true;
}

// Maps the destination register of a token to a temporary or to a slot of Out->Value, applying the
// write mask in bits 16-19 and the saturate flag in bit 20.
bool WriteDest(RefMachine& m, uint32_t dst, const Vec4& value, std::string* error) {
    const uint32_t type = TypeOf(dst), num = dst & 0x7FF, mask = (dst >> 16) & 0xF;
    const bool sat = ((dst >> 20) & 1) != 0;
    uint32_t out = kOutputs;
    switch (type) {
        case 0:
            // Temporaries return here without touching Out->Mask, which records written components
            // of the outputs alone.
            Write(&m.Out->Temp[num & 15], value, mask, sat);
            return true;
        case 4:
            out = num; // position, fog, point size
            break;
        case 5:
            out = kOutColor0 + num;
            break;
        case 6:
            out = kOutTex0 + num;
            break;
        default:
            *error = "destination type " + std::to_string(type);
            return false;
    }
    // The register number can be as large as 2047, so the slot has to be checked before it indexes
    // Value and Mask.
    if (out >= kOutputs) {
        *error = "output number";
        return false;
    }
    Write(&m.Out->Value[out], value, mask, sat);
    // Masks accumulate over the run, so writing .xy (3) and later .z (4) leaves 7.
    m.Out->Mask[out] |= static_cast<uint8_t>(mask);
    return true;
}

// Parameter counts of vs_1_1 instructions: destination, sources.
bool Shape(uint32_t op, uint32_t* dsts, uint32_t* srcs) {
    *dsts = 1;
    switch (op) {
        case 0:
            *dsts = 0;
            *srcs = 0;
            return true;
        case 1:
        case 6:
        case 7:
        case 14:
        case 15:
        case 16:
        case 19:
        case 35:
        case 36:
        case 46:
        case 78:
        case 79:
        case 0x65:
        case 0x67:
            *srcs = 1;
            return true;
        case 2:
        case 3:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 17:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 32:
        case 33:
        case 0x66:
        case 0x6B:
            *srcs = 2;
            return true;
        // Opcodes 34 and 37 take three operands here although Execute computes from the first
        // alone. The other two are still read, so temporaries among them are marked in TempRead.
        case 4:
        case 18:
        case 34:
        case 37:
            *srcs = 3;
            return true;
        default:
            return false;
    }
}

// Runs one instruction outside flow control. The sources are copied into s before anything is
// stored, so an instruction may use its destination register as a source too.
bool Execute(RefMachine& m, uint32_t op, uint32_t dst, const Operand* src, uint32_t nsrc, uint32_t swzSelectors,
             std::string* error) {
    Vec4 s[3]{};
    // swz (0x68) is left out because its case reads the source itself, with the token's swizzle
    // replaced.
    for (uint32_t k = 0; k < nsrc && k < 3; ++k)
        if (op != 0x68 && !ReadSource(m, src[k], &s[k], error))
            return false;
    const uint32_t mask = (dst >> 16) & 0xF;
    Vec4 d{};
    switch (op) {
        case 1: // mov
            // An address register destination is handled here because WriteDest rejects type 3.
            // The value is floored, so 1.7 becomes 1 and -0.5 becomes -1.
            if (TypeOf(dst) == 3) {
                for (uint32_t c = 0; c < 4; ++c)
                    if ((mask & (1u << c)) != 0)
                        m.A0[c] = ToInt(std::floor(s[0][c]));
                return true;
            }
            d = s[0];
            break;
        case 46: // mova: round to nearest
            // nearbyint follows the current rounding mode. In the default mode 1.7 becomes 2 where
            // mov gives 1, and ties go to even: 2.5 becomes 2 and 3.5 becomes 4.
            for (uint32_t c = 0; c < 4; ++c)
                if ((mask & (1u << c)) != 0)
                    m.A0[c] = ToInt(std::nearbyint(s[0][c]));
            return true;
        case 0x65: // driver address load: floor
            for (uint32_t c = 0; c < 4; ++c)
                if ((mask & (1u << c)) != 0)
                    m.A0[c] = ToInt(std::floor(s[0][c]));
            return true;
        case 2:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] + s[1][c];
            break;
        case 3:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] - s[1][c];
            break;
        case 4:
            for (uint32_t c = 0; c < 4; ++c) {
                // The product gets a statement of its own, which keeps multiply and add out of a
                // single expression, the unit in which the language allows fusing them into one
                // rounding.
                const float p = s[0][c] * s[1][c];
                d[c] = p + s[2][c];
            }
            break;
        case 5:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] * s[1][c];
            break;
        case 6:
            // This opcode and 7, 14 and 15 take component 3 of the swizzled source and spread the
            // result over all four components, leaving the choice to the write mask.
            d = Splat(Rcp(s[0][3]));
            break;
        case 7:
            d = Splat(Rsq(s[0][3]));
            break;
        case 8:
            d = Splat(Dot3(s[0], s[1]));
            break;
        case 9:
            d = Splat(Dot4(s[0], s[1]));
            break;
        // Here and in case 11 a NaN in either operand makes the comparison false and selects the
        // second source. fmin and fmax would return the operand that is not NaN, so they are no
        // substitute.
        case 10:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] < s[1][c] ? s[0][c] : s[1][c];
            break;
        case 11:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] >= s[1][c] ? s[0][c] : s[1][c];
            break;
        case 12:
        case 0x6B: // slt of text programs
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] < s[1][c] ? 1.0f : 0.0f;
            break;
        case 13:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] >= s[1][c] ? 1.0f : 0.0f;
            break;
        case 14:
            d = Splat(std::exp2(s[0][3]));
            break;
        case 15:
            d = Splat(Log2Abs(s[0][3]));
            break;
        case 16:
            d = Lit(s[0]);
            break;
        case 17:
            d = DstOp(s[0], s[1]);
            break;
        // The first source is the weight of the second: weight 0.25 between 8 and 4 gives 0.25 * 4
        // + 4 = 5.
        case 18: // lrp
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] * (s[1][c] - s[2][c]) + s[2][c];
            break;
        case 19:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] - std::floor(s[0][c]);
            break;
        case 20:
        case 21:
        case 22:
        case 23:
        case 24: { // m4x4, m4x3, m3x4, m3x3, m3x2
            // The first digit of the name is the width of the dot product and the second the
            // number of rows: m4x3 (21) takes three Dot4, m3x4 (22) four Dot3. Components of d
            // without a row stay 0.
            const uint32_t rows = op == 20 || op == 22 ? 4 : op == 24 ? 2 : 3;
            const bool four = op == 20 || op == 21;
            for (uint32_t k = 0; k < rows; ++k) {
                // The rows lie in consecutive registers starting at the second source. Copying the
                // operand keeps its swizzle, negation and relative addressing for each row, and
                // the row number is added before the relative offset.
                Operand row = src[1];
                row.Num += k;
                Vec4 rv{};
                if (!ReadSource(m, row, &rv, error))
                    return false;
                d[k] = four ? Dot4(s[0], rv) : Dot3(s[0], rv);
            }
            break;
        }
        case 32: // pow
            // Takes component 0 of both sources, unlike the scalar opcodes that use component 3,
            // and drops the sign of the base: -2 to the power 3 gives 8.
            d = Splat(std::pow(std::fabs(s[0][0]), s[1][0]));
            break;
        case 33: // crs
            // The fourth component of d stays 0.
            d[0] = s[0][1] * s[1][2] - s[0][2] * s[1][1];
            d[1] = s[0][2] * s[1][0] - s[0][0] * s[1][2];
            d[2] = s[0][0] * s[1][1] - s[0][1] * s[1][0];
            break;
        case 34: // sgn
            // NaN fails both comparisons and gives 0, as zero does.
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] < 0.0f ? -1.0f : s[0][c] > 0.0f ? 1.0f : 0.0f;
            break;
        case 35:
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = std::fabs(s[0][c]);
            break;
        case 36: { // nrm
            // The length comes from xyz, yet the factor scales w too: (3, 0, 4, 10) has a squared
            // length of 25 and a factor of 0.2, giving (0.6, 0, 0.8, 2).
            const float f = Rsq(Dot3(s[0], s[0]));
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = s[0][c] * f;
            break;
        }
        case 37: // sincos
            // The cosine goes to x and the sine to y; z and w of d stay 0.
            d[0] = std::cos(s[0][0]);
            d[1] = std::sin(s[0][0]);
            break;
        case 78: // expp
            if (m.V2) {
                d = Splat(std::exp2(s[0][3]));
            } else {
                // The vs_1_x form returns parts next to the full result: 2.5 gives 2^2 = 4, the
                // fraction 0.5, 2^2.5 (about 5.66) and 1. floor keeps the fraction non-negative:
                // -0.25 splits into -1 and 0.75.
                const float t = std::floor(s[0][3]);
                d = {std::exp2(t), s[0][3] - t, std::exp2(s[0][3]), 1.0f};
            }
            break;
        case 79: // logp
            if (m.V2) {
                d = Splat(Log2Abs(s[0][3]));
            } else {
                const float v = std::fabs(s[0][3]);
                int exponent = 0;
                const float mant = std::frexp(v, &exponent); // v = mant * 2^exponent, mant in [0.5, 1)
                // frexp puts the mantissa in [0.5, 1) but the result wants [1, 2), so one power of
                // two moves over. For 12 = 0.75 * 2^4 this gives exponent 3, mantissa 1.5 and a
                // full logarithm of about 3.585.
                d = {static_cast<float>(exponent - 1), mant * 2.0f, Log2Abs(v), 1.0f};
            }
            break;
        case 0x66: // dph
            // The w of the first source counts as 1, whatever it holds.
            d = Splat(Dot3(s[0], s[1]) + s[1][3]);
            break;
        case 0x67: // flr
            for (uint32_t c = 0; c < 4; ++c)
                d[c] = std::floor(s[0][c]);
            break;
        case 0x68: { // swz: each component a component of the source, 0 or 1, optionally negated
            // The selector word replaces the token's swizzle, so the register is read in plain
            // order. Negation and relative addressing of the operand still apply.
            Operand plain = src[0];
            plain.Swizzle = 0xE4;
            Vec4 v{};
            if (!ReadSource(m, plain, &v, error))
                return false;
            for (uint32_t c = 0; c < 4; ++c) {
                // One byte per component: the low four bits select, a nonzero high half negates.
                // Selectors 0-3 pick a component, 4 gives 0 and anything above gives 1. The word
                // 0x05040310 yields (-x, w, 0, 1).
                const uint32_t sel = (swzSelectors >> (8 * c)) & 0xF;
                const bool neg = ((swzSelectors >> (8 * c + 4)) & 0xF) != 0;
                float f = sel <= 3 ? v[sel] : sel == 4 ? 0.0f : 1.0f;
                d[c] = neg ? -f : f;
            }
            break;
        }
        default:
            *error = "opcode " + std::to_string(op);
            return false;
    }
    return WriteDest(m, dst, d, error);
}

} // namespace

Vec4 DriverConstant(uint32_t reg) {
    return plat::adapter::nvs::DriverConstant(reg);
}

namespace {

// Flow-control opcodes of the token format.
enum : uint32_t {
    kCall = 25,
    kCallNz = 26,
    kLoop = 27,
    kRet = 28,
    kEndLoop = 29,
    kLabel = 30,
    kRep = 38,
    kEndRep = 39,
    kIf = 40,
    kIfc = 41,
    kElse = 42,
    kEndIf = 43,
    kBreak = 44,
    kBreakC = 45,
    kDefB = 47,
    kDefI = 48,
    kSetp = 94,
    kBreakP = 96,
};

// The code is the three-bit field at bit 16 of the instruction token. With a NaN operand just code
// 5 (not equal) is true, and codes 0 and 7 are false for any operands.
bool Compare(uint32_t code, float a, float b) {
    switch (code) {
        case 1:
            return a > b;
        case 2:
            return a == b;
        case 3:
            return a >= b;
        case 4:
            return a < b;
        case 5:
            return a != b;
        case 6:
            return a <= b;
        default:
            return false;
    }
}

// p0 with the first selector of a source token, negated by the not modifier (0xD).
bool PredicateOf(const RefMachine& m, uint32_t token) {
    const bool value = m.P[(token >> 16) & 3];
    return ((token >> 24) & 0xF) == 0xD ? !value : value;
}

// Leaves AddrType and AddrComp at their defaults; where an address token follows a relative
// operand, the caller reads it and fills them in.
Operand Decode(uint32_t token) {
    Operand o;
    o.Type = TypeOf(token);
    o.Num = token & 0x7FF;
    o.Swizzle = (token >> 16) & 0xFF;
    o.Mod = (token >> 24) & 0xF;
    o.Relative = (token & (1u << 13)) != 0;
    return o;
}

// The first component of a comparison operand (a relative token follows a relative operand).
bool ReadScalar(RefMachine& m, const std::vector<uint32_t>& t, size_t* i, float* out, std::string* error) {
    // The cursor moves one word, or two for a relative operand, so a second call starts at the
    // next operand.
    Operand o = Decode(t[(*i)++]);
    if (o.Relative) {
        const uint32_t a = t[(*i)++];
        o.AddrType = TypeOf(a);
        o.AddrComp = (a >> 16) & 3;
    }
    Vec4 v{};
    if (!ReadSource(m, o, &v, error))
        return false;
    *out = v[0];
    return true;
}

struct LoopFrame {
    // An index into the starts table of RunReference, not a token position.
    size_t Head;  // the LOOP or REP
    int32_t Left; // iterations still to run
    int32_t Step;
    // The aL value from before the loop, put back on leaving so that an enclosing loop goes on
    // with its own counter.
    int32_t SavedAL;
    // False for REP, which neither sets nor restores aL, so its body still sees the aL of an
    // enclosing LOOP.
    bool WithAL;
};

} // namespace

// Succeeds on the end token or on a ret outside any call. On failure *out keeps whatever was
// written up to that point, since it is cleared just once, at the start.
bool RunReference(const std::vector<uint32_t>& t, const Inputs& in, Outputs* out, std::string* error) {
    *out = Outputs{};
    RefMachine m{};
    m.In = &in;
    m.Out = out;
    std::memcpy(m.C, in.C, sizeof m.C);
    std::memcpy(m.I, in.I, sizeof m.I);
    std::memcpy(m.B, in.B, sizeof m.B);
    if (t.empty() || (t[0] >> 16) != 0xFFFE) {
        *error = "version";
        return false;
    }
    // The low half holds the version with the major number in the high byte, so 0x0200 is 2.0 and
    // vs_3_0 takes this path too.
    m.V2 = (t[0] & 0xFFFF) >= 0x200;

    // Where each instruction starts (vs_2_0 tokens carry their length), and the constant definitions, which
    // hold wherever they stand.
    std::vector<size_t> starts;
    // For vs_1_x the table stays empty. That is sufficient because its users are the flow-control
    // opcodes, which are refused for those versions.
    if (m.V2) {
        for (size_t i = 1; i < t.size();) {
            const uint32_t op = t[i] & 0xFFFF;
            starts.push_back(i);
            if (op == 0xFFFF)
                break;
            // Comment tokens have a 15-bit length in bits 16-30, instructions a 4-bit one in bits
            // 24-27. Neither counts the leading token, hence the 1 added when stepping on.
            const size_t words = op == 0xFFFE ? (t[i] >> 16) & 0x7FFF : (t[i] >> 24) & 0xF;
            if ((op == 81 || op == kDefI || op == kDefB) && i + words < t.size()) {
                const uint32_t n = t[i + 1] & 0x7FF;
                if (op == kDefI && n < 16)
                    std::memcpy(m.I[n], &t[i + 2], 16);
                if (op == kDefB && n < 16)
                    m.B[n] = t[i + 2] != 0;
            }
            i += 1 + words;
        }
    }
    // Like the two searches below, this returns starts.size() for not found. jumpAfter turns that
    // index into the end of the stream, so an unmatched jump ends in the missing end token error.
    auto indexOf = [&](size_t position) -> size_t {
        for (size_t k = 0; k < starts.size(); ++k)
            if (starts[k] == position)
                return k;
        return starts.size();
    };
    // The matching instruction of a flow-control opening at index k, searching forward.
    auto matching = [&](size_t k, uint32_t open1, uint32_t open2, uint32_t close1, uint32_t close2,
                        uint32_t alt) -> size_t {
        // Counts nested openings of the same kind. The close test compares before it decrements:
        // for if, if, endif, endif the inner endif sees 1 and goes on, the outer sees 0 and is
        // returned. Passing 0xFFFFFFFF as alt disables it, as an opcode has 16 bits.
        int depth = 0;
        for (size_t j = k + 1; j < starts.size(); ++j) {
            const uint32_t op = t[starts[j]] & 0xFFFF;
            if (op == open1 || op == open2)
                ++depth;
            else if ((op == close1 || op == close2) && depth-- == 0)
                return j;
            else if (op == alt && depth == 0)
                return j;
        }
        return starts.size();
    };
    auto labelIndex = [&](uint32_t number) -> size_t {
        for (size_t j = 0; j < starts.size(); ++j)
            if ((t[starts[j]] & 0xFFFF) == kLabel && (t[starts[j] + 1] & 0x7FF) == number)
                return j;
        return starts.size();
    };
    std::vector<LoopFrame> loops;
    // Holds token positions to return to, whereas loops refer to indices of starts.
    std::vector<size_t> calls;
    // Counts passes of the main loop, 4194304 at most, including those that skip comments and
    // declarations.
    uint64_t budget = 1u << 22; // a program that never ends is an error of the test, not a hang

    size_t i = 1;
    while (i < t.size()) {
        if (!budget--) {
            *error = "instruction budget exhausted";
            return false;
        }
        const uint32_t token = t[i++];
        const uint32_t op = token & 0xFFFF;
        if (op == 0xFFFF)
            return true;
        if (op == 0xFFFE) {
            i += (token >> 16) & 0x7FFF;
            continue;
        }
        if (op == 31) { // dcl
            i += 2;
            continue;
        }
        if (op == 81 || op == kDefI || op == kDefB) { // def: c[n] = values; defi and defb were taken above
            // One destination word plus the values: a single word for defb, four for def and defi.
            const size_t words = op == kDefB ? 2 : 5;
            if (i + words > t.size())
                break;
            if (op == 81) {
                Vec4 v{};
                std::memcpy(v.data(), &t[i + 1], sizeof v);
                // The mask keeps the index inside the 256 constants.
                m.C[t[i] & 0xFF] = v;
            }
            i += words;
            continue;
        }
        const bool flow = op == kCall || op == kCallNz || op == kLoop || op == kRet || op == kEndLoop || op == kLabel ||
                          op == kRep || op == kEndRep || op == kIf || op == kIfc || op == kElse || op == kEndIf ||
                          op == kBreak || op == kBreakC || op == kBreakP;
        if (flow) {
            if (!m.V2) {
                *error = "flow control in vs_1_x";
                return false;
            }
            // The cursor has already moved past the token, hence i - 1.
            const size_t k = indexOf(i - 1);
            const size_t words = (token >> 24) & 0xF;
            const size_t next = i + words;
            auto jumpAfter = [&](size_t index) { i = index + 1 < starts.size() ? starts[index + 1] : t.size(); };
            auto breakLoop = [&]() -> bool {
                if (loops.empty()) {
                    *error = "break outside a loop";
                    return false;
                }
                // A copy, because pop_back destroys the frame while its Head and SavedAL are still
                // needed.
                const LoopFrame f = loops.back();
                loops.pop_back();
                if (f.WithAL)
                    m.AL = f.SavedAL;
                jumpAfter(matching(f.Head, kLoop, kRep, kEndLoop, kEndRep, 0xFFFFFFFF));
                return true;
            };
            switch (op) {
                case kLoop:
                case kRep: {
                    // LOOP names aL as its first operand and the integer register second; REP has
                    // the integer register alone.
                    const uint32_t n = t[op == kLoop ? i + 1 : i] & 0x7FF;
                    if (n >= 16) {
                        *error = "integer register";
                        return false;
                    }
                    const int32_t count = m.I[n][0];
                    // A count of zero or less skips the body before a frame is pushed, so aL needs
                    // no restoring.
                    if (count <= 0) {
                        jumpAfter(matching(k, kLoop, kRep, kEndLoop, kEndRep, 0xFFFFFFFF));
                        break;
                    }
                    // The integer register holds count, start and step. With (3, 4, 2) the body
                    // runs with aL at 4, 6 and 8. The frame has to be pushed before aL is set,
                    // since it saves the old value.
                    loops.push_back({k, count, m.I[n][2], m.AL, op == kLoop});
                    if (op == kLoop)
                        m.AL = m.I[n][1];
                    i = next;
                    break;
                }
                case kEndLoop:
                case kEndRep: {
                    if (loops.empty()) {
                        *error = "loop end without a loop";
                        return false;
                    }
                    LoopFrame& f = loops.back();
                    // The decrement comes before the test, so a count of 3 goes back twice and
                    // leaves at the third loop end.
                    if (--f.Left > 0) {
                        if (f.WithAL)
                            m.AL += f.Step;
                        // Resumes behind the opening instruction and its operands. Running the
                        // opening again would push a second frame and restart the count.
                        i = starts[f.Head] + 1 + ((t[starts[f.Head]] >> 24) & 0xF);
                    } else {
                        if (f.WithAL)
                            m.AL = f.SavedAL;
                        loops.pop_back();
                        i = next;
                    }
                    break;
                }
                case kBreak:
                    if (!breakLoop())
                        return false;
                    break;
                case kBreakC:
                case kBreakP: {
                    bool taken = false;
                    if (op == kBreakP) {
                        taken = PredicateOf(m, t[i]);
                    } else {
                        float a = 0, b = 0;
                        // A separate cursor for the operands; i itself moves through next or the
                        // jump.
                        size_t at = i;
                        if (!ReadScalar(m, t, &at, &a, error) || !ReadScalar(m, t, &at, &b, error))
                            return false;
                        taken = Compare((token >> 16) & 7, a, b);
                    }
                    if (taken) {
                        if (!breakLoop())
                            return false;
                    } else {
                        i = next;
                    }
                    break;
                }
                case kIf:
                case kIfc: {
                    bool taken = false;
                    if (op == kIfc) {
                        float a = 0, b = 0;
                        size_t at = i;
                        if (!ReadScalar(m, t, &at, &a, error) || !ReadScalar(m, t, &at, &b, error))
                            return false;
                        taken = Compare((token >> 16) & 7, a, b);
                    } else if (TypeOf(t[i]) == 19) {
                        taken = PredicateOf(m, t[i]);
                    } else {
                        const uint32_t n = t[i] & 0x7FF;
                        // A register number of 16 or more reads as false, and the not modifier is
                        // applied after that.
                        taken = n < 16 && m.B[n];
                        if (((t[i] >> 24) & 0xF) == 0xD)
                            taken = !taken;
                    }
                    // A failed condition lands behind the matching else, in its branch, or behind
                    // the endif if there is no else at this depth.
                    if (taken)
                        i = next;
                    else
                        jumpAfter(matching(k, kIf, kIfc, kEndIf, kEndIf, kElse));
                    break;
                }
                case kElse: // reached from the IF side
                    // The taken branch has run up to its else, so the other branch is skipped. The
                    // search has no alternative here and can stop at the endif alone.
                    jumpAfter(matching(k, kIf, kIfc, kEndIf, kEndIf, 0xFFFFFFFF));
                    break;
                case kEndIf:
                    i = next;
                    break;
                case kCall:
                case kCallNz: {
                    bool taken = true;
                    if (op == kCallNz) {
                        // callnz stores the label first and the condition second.
                        const uint32_t condition = t[i + 1];
                        if (TypeOf(condition) == 19) {
                            taken = PredicateOf(m, condition);
                        } else {
                            const uint32_t n = condition & 0x7FF;
                            taken = n < 16 && m.B[n];
                            if (((condition >> 24) & 0xF) == 0xD)
                                taken = !taken;
                        }
                    }
                    if (!taken) {
                        i = next;
                        break;
                    }
                    const size_t target = labelIndex(t[i] & 0x7FF);
                    // Up to 16 calls may be open at once, so endless recursion stops here long
                    // before the instruction budget runs out.
                    if (target >= starts.size() || calls.size() >= 16) {
                        *error = "call target or depth";
                        return false;
                    }
                    // Saves the position behind the call's operands, then enters behind the label,
                    // because executing a label is an error.
                    calls.push_back(next);
                    jumpAfter(target);
                    break;
                }
                case kRet:
                    if (calls.empty())
                        return true; // the end of the main program
                    i = calls.back();
                    calls.pop_back();
                    break;
                case kLabel: // only reached by falling off the main program
                    *error = "label reached without a call";
                    return false;
            }
            continue;
        }
        uint32_t dsts = 0, srcs = 0;
        uint32_t swzSelectors = 0;
        // swz and setp are absent from Shape: the first has a selector word after its source, the
        // second writes the predicate register.
        if (op == 0x68) {
            dsts = 1;
            srcs = 1;
        } else if (op == kSetp) {
            srcs = 2;
            dsts = 1;
        } else if (!Shape(op, &dsts, &srcs)) {
            *error = "opcode " + std::to_string(op);
            return false;
        }
        if (i + dsts > t.size())
            break;
        uint32_t dst = dsts != 0 ? t[i] : 0;
        i += dsts;
        if (dsts != 0 && (dst & (1u << 13)) != 0) {
            // o[aL + n] of vs_3_0: the loop register picks the output register.
            if (!m.V2 || i >= t.size() || TypeOf(dst) != 6 || TypeOf(t[i]) != 15) {
                *error = "relative destination";
                return false;
            }
            ++i;
            // The sum wraps to sixteen registers, also for a negative aL because it is unsigned:
            // o[aL + 2] with aL at 15 is register 1.
            const uint32_t n = ((dst & 0x7FF) + static_cast<uint32_t>(m.AL)) & 15;
            // Clears the register number (0x7FF) and the relative flag (0x2000) and keeps type,
            // mask and saturate, so the result reads like a direct destination.
            dst = (dst & ~0x27FFu) | n;
        }
        // The predicate token stands between the destination and the sources, so it has to be
        // consumed at this point.
        if ((token & (1u << 28)) != 0) { // predicated: only the components whose predicate holds
            if (i >= t.size())
                break;
            const uint32_t predicate = t[i++];
            uint32_t mask = 0;
            for (uint32_t c = 0; c < 4; ++c) {
                bool on = m.P[(predicate >> (16 + 2 * c)) & 3];
                if (((predicate >> 24) & 0xF) == 0xD)
                    on = !on;
                if (on)
                    mask |= 1u << c;
            }
            // Narrows the write mask instead of skipping the instruction: with .xyz and a
            // predicate holding for x and w, only x is stored. Sources are still read.
            dst = (dst & ~0x000F0000u) | ((((dst >> 16) & 0xF) & mask) << 16);
        }
        Operand src[3];
        for (uint32_t k = 0; k < srcs; ++k) {
            if (i >= t.size())
                break;
            Operand& o = src[k];
            o = Decode(t[i++]);
            // From vs_2_0 on a relative operand is followed by its address token; in vs_1_x there
            // is none and the defaults stand.
            if (o.Relative && m.V2) {
                if (i >= t.size())
                    break;
                const uint32_t a = t[i++];
                o.AddrType = TypeOf(a);
                o.AddrComp = (a >> 16) & 3;
                // Checked here because ReadSource takes any address type other than 15 as the
                // address register.
                if (o.AddrType != 3 && o.AddrType != 15) {
                    *error = "relative source type " + std::to_string(o.AddrType);
                    return false;
                }
            }
        }
        if (op == 0x68) {
            if (i >= t.size())
                break;
            swzSelectors = t[i++];
        }
        if (op == kSetp) {
            Vec4 a{}, b{};
            // Both operands are read in full before a predicate component changes, since a source
            // may be the predicate register itself.
            if (!ReadSource(m, src[0], &a, error) || !ReadSource(m, src[1], &b, error))
                return false;
            for (uint32_t c = 0; c < 4; ++c)
                if ((dst >> (16 + c)) & 1)
                    m.P[c] = Compare((token >> 16) & 7, a[c], b[c]);
            continue;
        }
        if (!Execute(m, op, dst, src, srcs, swzSelectors, error))
            return false;
    }
    *error = "no end token";
    // Reached when the cursor runs past the tokens, be it by a truncated instruction or a jump
    // without a target.
    return false;
}

// Copies the inputs into the adapter's structure, runs the records there and copies the results
// back. TempRead is not among the copied fields and keeps its initial value.
bool RunNative(const void* records, uint32_t count, const Inputs& in, Outputs* out, std::string* error,
               NativeForm form) {
    namespace nvs = plat::adapter::nvs;
    auto machine = std::make_unique<nvs::Inputs>();
    // Each copy is sized by the test's own array, so the adapter's arrays must match in element
    // layout and be at least as large.
    std::memcpy(machine->V, in.V, sizeof in.V);
    std::memcpy(machine->C, in.C, sizeof in.C);
    std::memcpy(machine->K, in.K, sizeof in.K);
    nvs::Outputs result;
    const bool ok = nvs::Run(records, count, kRecordWords, *machine, &result, error,
                             form == NativeForm::Final ? nvs::Form::Final : nvs::Form::Records);
    *out = Outputs{};
    // The results are copied whether or not the run succeeded, so the caller has to look at the
    // return value before using them.
    std::memcpy(out->Value, result.Value, sizeof out->Value);
    std::memcpy(out->Mask, result.Mask, sizeof out->Mask);
    std::memcpy(out->Temp, result.Temp, sizeof out->Temp);
    std::memcpy(out->Register, result.Register, sizeof out->Register);
    std::memcpy(out->RegisterMask, result.RegisterMask, sizeof out->RegisterMask);
    return ok;
}

} // namespace orx_test::interp
