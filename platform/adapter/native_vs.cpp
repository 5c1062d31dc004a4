// The executor of the native vertex instruction format, shared by the adapter model's vertex engine and the tests
// (see native_vs.h).
#include "platform/adapter/native_vs.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace plat::adapter::nvs {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kOpFlow = 24, kOpLoopStart = 25;
constexpr uint32_t kRelativeToLoopCounter = 1; // first word bits 12-14: c[aL + n]
// Flow records of the final form (first word): bits 0-15 non-zero the record branches (0: it does not), bits 16-24
// the branch target, bit 25 a call or a return. A loop start: byte 0 the counter's first value, byte 1 the
// iterations less one, byte 2 the step (signed), bits 24-31 and second word bit 0 the index of the loop's last
// record.
constexpr uint32_t kFlowBranches = 0xFFFF, kFlowCall = 1u << 25;
// Loops inside loops, and the records one program run may execute: a branch or loop that would run past them is
// refused (a hostile program must not hold the host).
constexpr uint32_t kMaxLoopDepth = 4, kMaxExecutedRecords = 1u << 16;

// Ignores both w components, so a source's w can hold anything, even NaN, without touching the
// result.
float Dot3(const Vec4& a, const Vec4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float Dot4(const Vec4& a, const Vec4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

Vec4 Splat(float f) {
    return {f, f, f, f};
}

// The sign is dropped first, so -8 gives 3. Zero is answered directly with minus infinity instead
// of being left to the library's pole handling.
float Log2Abs(float x) {
    const float v = std::fabs(x);
    return v != 0.0f ? std::log2(v) : -std::numeric_limits<float>::infinity();
}

// Zero is not special-cased: under IEEE arithmetic it gives an infinity with the zero's sign. An
// input of 1 returns exactly 1.
float Rcp(float x) {
    if (x == 1.0f)
        return 1.0f;
    return 1.0f / x;
}

// Takes the magnitude before the root, so a negative input gives a number rather than NaN: -4
// gives 0.5. Zero ends as plus infinity.
float Rsq(float x) {
    const float v = std::fabs(x);
    if (v == 1.0f)
        return 1.0f;
    return 1.0f / std::sqrt(v);
}

// Lighting coefficients from x (diffuse term), y (specular term) and w (exponent). (0.5, 0.5, any,
// 2) gives (1, 0.5, 0.25, 1).
Vec4 Lit(const Vec4& s) {
    Vec4 d{1.0f, 0.0f, 0.0f, 1.0f};
    float power = s[3];
    constexpr float kMaxPower = 127.9961f;
    if (power < -kMaxPower)
        power = -kMaxPower;
    else if (power > kMaxPower)
        power = kMaxPower;
    // The specular term needs both x and y positive, so pow never sees a zero or negative base. A
    // NaN in x fails the test and leaves both terms 0.
    if (s[0] > 0.0f) {
        d[1] = s[0];
        if (s[1] > 0.0f)
            d[2] = std::pow(s[1], power);
    }
    return d;
}

// Builds a distance vector: a holding d*d in y and z, and b holding 1/d in y and w, give (1, d,
// d*d, 1/d).
Vec4 DstOp(const Vec4& a, const Vec4& b) {
    return {1.0f, a[1] * b[1], a[2], b[3]};
}

// Converting a float outside the integer's range is undefined in C++, so such values become 0
// first. The test is written as a negated range so that NaN, which fails every comparison, also
// lands there. The 1e9 limit leaves room to add a constant index of up to 255 without overflow.
int32_t ToInt(float f) {
    if (!(f > -1.0e9f && f < 1.0e9f))
        return 0;
    return static_cast<int32_t>(f);
}

// Components outside the mask keep their old value, so mask 0x5 changes x and z alone. With
// saturate on, NaN is stored as 0, because fmax returns its other operand when one is NaN.
void WriteVsRegister(Vec4* reg, const Vec4& value, uint32_t mask, bool saturate) {
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) == 0)
            continue;
        float f = value[c];
        if (saturate)
            f = std::fmin(std::fmax(f, 0.0f), 1.0f);
        (*reg)[c] = f;
    }
}

// State that lives across the records of one run. In and Out are borrowed from Run's caller, and
// A0 keeps its values until a later address load replaces them.
struct NativeMachine {
    const Inputs* In;
    bool Final = false;
    Vec4 Scratch[16]{};
    int32_t A0[4]{};
    Outputs* Out;
    // The loop counter (aL) of the innermost running loop; `inLoop` false outside every loop.
    int32_t LoopCounter = 0;
    bool InLoop = false;
};

// One decoded operand. Swizzle8 holds two bits per component with x's selector on top, so 0x1B is
// x, y, z, w unchanged. Pos is 0, 1 or 2 for operand A, B or C and selects which flag bits of the
// fourth word apply to it.
struct NativeSource {
    uint32_t Kind, Reg, Swizzle8, Negate, Pos;
};

// Fetches the raw register, then swizzles, then negates. On failure it sets the message and leaves
// *out alone.
bool ReadNative(NativeMachine& m, const uint32_t* w, const NativeSource& s, Vec4* out, std::string* error) {
    Vec4 raw{};
    // Bits 1, 2 and 3 of the fourth word mark operands A, B and C as fixed registers; bit 0 does
    // the same for the destination, in RunRecord.
    const bool fixed = !m.Final && (w[3] & (2u << s.Pos)) != 0;
    switch (s.Kind) {
        case 0:
            raw = m.In->V[s.Reg & 15];
            break;
        case 1:
            raw = fixed ? m.Scratch[s.Reg & 15] : m.Out->Temp[s.Reg & 15];
            break;
        case 2: {
            // The upper four index bits come from the record's single group field, so all constant
            // operands of a record lie in the same group of 16. Group 2 with register 5 is
            // constant 37.
            const uint32_t full = ((w[0] >> 15) & 0xF) << 4 | (s.Reg & 0xF);
            // Only operands A and B have a driver flag; operand C always reads the shader
            // constants.
            const bool driver =
                !m.Final && ((s.Pos == 0 && (w[3] & 0x10) != 0) || (s.Pos == 1 && (w[3] & 0x4000) != 0));
            int32_t index = static_cast<int32_t>(full);
            // The selector belongs to the record, not the operand, so it shifts every shader
            // constant the record reads. Values 4 to 7 pick a component of A0: 5 adds A0's y.
            const uint32_t rel = (w[0] >> 12) & 7;
            if (rel >= 4) {
                index += m.A0[rel - 4];
            } else if (rel == kRelativeToLoopCounter && m.Final && m.InLoop) {
                index += m.LoopCounter;
            } else if (rel != 0) {
                *error = rel == kRelativeToLoopCounter ? "loop-relative constant outside a loop"
                                                       : "relative addressing mode " + std::to_string(rel);
                return false;
            }
            // A driver constant uses the plain index and ignores any relative offset. A shader
            // constant whose index leaves 0 to 255 after the offset reads as zeros, which keeps a
            // bad address value from reaching outside the array.
            if (driver)
                raw = DriverConstant(full);
            else
                raw = index >= 0 && index < 256 ? m.In->C[index] : Vec4{};
            break;
        }
        default:
            if (!m.Final) {
                *error = "source kind 3";
                return false;
            }
            // The fixed-constant file shares the group field but is never addressed relatively.
            raw = m.In->K[((w[0] >> 15) & 0xF) << 4 | (s.Reg & 0xF)];
            break;
    }
    for (uint32_t c = 0; c < 4; ++c)
        (*out)[c] = raw[(s.Swizzle8 >> (6 - 2 * c)) & 3];
    if (s.Negate != 0)
        for (float& f : *out)
            f = -f;
    return true;
}

// All four selectors of a record's swizzle byte name one component.
bool ReplicatedSwizzle(uint32_t swizzle8) {
    return swizzle8 == 0x00 || swizzle8 == 0x55 || swizzle8 == 0xAA || swizzle8 == 0xFF;
}

// Decodes one record, computes its result in d and stores it through the mask. Every refusal comes
// before the store, so a failed record changes no register. The record form also looks at the
// third and fourth words, which Run supplies as zeros when the stride is shorter.
bool RunRecord(NativeMachine& m, const uint32_t* w, std::string* error) {
    const uint32_t op = w[1] >> 27;
    // Flow records have no effect here. Run takes the branches and loop starts of the final form
    // itself; what reaches this point is a flow record that does not branch, or any flow record of
    // the record form.
    if (op == 24 || op == 25)
        return true;
    const NativeSource s0{(w[1] >> 25) & 3, (w[1] >> 21) & 0xF, (w[1] >> 12) & 0xFF, (w[1] >> 20) & 1, 0};
    // Operand B straddles the two words: its swizzle is the low five bits of the second word above
    // the top three of the first. With 3 in each part, 3 << 3 | 3 is 0x1B, the identity.
    const NativeSource s1{(w[1] >> 10) & 3, (w[1] >> 6) & 0xF, (w[1] & 0x1F) << 3 | w[0] >> 29, (w[1] >> 5) & 1, 1};
    const uint32_t mode = (w[0] >> 19) & 7;
    // Checked before the opcode is looked at, so these codes are refused even when the operation
    // does not read operand C.
    if (mode != 0 && mode < 4) {
        *error = "source 2 swizzle mode";
        return false;
    }
    // Operand C has a short swizzle code: 0 is the identity and 4 to 7 replicate one component.
    // Code 6 gives 2 * 0x55 = 0xAA, z in all four.
    const uint32_t swz2 = mode == 0 ? 0x1B : (mode - 4) * 0x55; // x << 6 | y << 4 | z << 2 | w
    const NativeSource s2{(w[0] >> 27) & 3, (w[0] >> 23) & 0xF, swz2, (w[0] >> 22) & 1, 2};
    Vec4 a{}, b{}, c{};
    // Reads the first n operands and stops at the first failure, so the fields of operands an
    // opcode does not use cannot make it fail.
    auto read = [&](int n) {
        return (n < 1 || ReadNative(m, w, s0, &a, error)) && (n < 2 || ReadNative(m, w, s1, &b, error)) &&
               (n < 3 || ReadNative(m, w, s2, &c, error));
    };
    const uint32_t mask = (w[0] >> 4) & 0xF;
    Vec4 d{};
    switch (op) {
        case 0:
            if (!read(2))
                return false;
            for (int k = 0; k < 4; ++k)
                d[k] = a[k] + b[k];
            break;
        case 1:
            if (!read(2))
                return false;
            for (int k = 0; k < 4; ++k)
                d[k] = a[k] * b[k];
            break;
        case 2:
            if (!read(3))
                return false;
            for (int k = 0; k < 4; ++k) {
                // The product goes through its own float, so the source asks for two roundings; a
                // fused multiply-add rounds once and can differ in the last bit.
                const float p = a[k] * b[k];
                d[k] = p + c[k];
            }
            break;
        case 3:
            if (!read(1))
                return false;
            d = a;
            break;
        case 4:
            if (!read(2))
                return false;
            d = Splat(Dot3(a, b));
            break;
        case 5:
            if (!read(2))
                return false;
            d = Splat(Dot4(a, b));
            break;
        case 6:
        case 7:
        case 8:
        case 9:
            if (!read(2))
                return false;
            for (int k = 0; k < 4; ++k) {
                // the engine's operation of (source 1, source 0)
                const float x = b[k], y = a[k];
                // Comparisons with NaN are false, so min and max then return source 0, and both
                // set operations return 0. With source 1 = 1 and source 0 = 2, opcode 8 gives 1.
                d[k] = op == 6   ? (x < y ? x : y)
                       : op == 7 ? (x >= y ? x : y)
                       : op == 8 ? (x < y ? 1.0f : 0.0f)
                                 : (x >= y ? 1.0f : 0.0f);
            }
            break;
        case 10:
        case 11:
        case 12:
        case 13: {
            if (!read(1))
                return false;
            // The final form's reciprocal is exempt from this check, since it reads w whatever the
            // swizzle.
            if (!ReplicatedSwizzle(s0.Swizzle8) && !(m.Final && op == 12)) {
                *error = "scalar operation " + std::to_string(op) + " on a source without a replicated swizzle";
                return false;
            }
            // This is w after swizzle and negation; with a replicated swizzle it equals every
            // other component.
            const float f = a[3];
            d = Splat(op == 10 ? Log2Abs(f) : op == 11 ? std::exp2(f) : op == 12 ? Rcp(f) : Rsq(f));
            break;
        }
        case 14:
            if (!read(1))
                return false;
            d = Lit(a);
            break;
        case 15:
            if (!read(2))
                return false;
            d = DstOp(a, b);
            break;
        case 28:
            if (!m.Final || !read(3)) {
                if (!m.Final)
                    *error = "native opcode 28";
                return false;
            }
            for (int k = 0; k < 3; ++k)
                d[k] = a[k] * b[k] + c[k];
            // Neither A's w nor C's w takes part in the position output.
            d[3] = kPositionOutputW ? b[3] : kNaN;
            break;
        case 26:
            if (!read(1))
                return false;
            // Only masked components are loaded. The case returns directly, so no destination
            // register is written and the saturate bit plays no part. 2.5 loads as 3 and -1.5 as
            // -1.
            for (uint32_t k = 0; k < 4; ++k)
                if ((mask & (1u << k)) != 0)
                    m.A0[k] = ToInt(std::floor(a[k] + 0.5f)); // halves up: see the header
            return true;
        case 27:
            if (!read(1))
                return false;
            // Subtracting the floor keeps the fraction non-negative: -0.25 gives 0.75.
            d = {a[0] - std::floor(a[0]), a[1] - std::floor(a[1]), kNaN, kNaN};
            break;
        case 29:
            if (!read(1))
                return false;
            d = Splat(std::sin(a[0]));
            break;
        case 30:
            if (!read(1))
                return false;
            d = Splat(std::cos(a[0]));
            break;
        default:
            *error = "native opcode " + std::to_string(op);
            return false;
    }
    const bool sat = (w[0] & 0x800) != 0 && !(m.Final && op == 12);
    if (m.Final) {
        const uint32_t reg = w[0] & 0xF;
        if ((w[0] & 0x100) == 0) {
            WriteVsRegister(&m.Out->Temp[reg], d, mask, sat);
            return true;
        }
        uint32_t landed = mask;
        Vec4 value = d;
        // The upper-half bit moves x and y into z and w, and the mask with them: 0x3 becomes 0xC.
        // A masked z or w would be shifted past the register's end, hence the refusal.
        if ((w[0] & 0x400) != 0) {
            if ((mask & 0xC) != 0) {
                *error = "z or w written to an upper half";
                return false;
            }
            landed = mask << 2;
            value = {0.0f, 0.0f, d[0], d[1]};
        }
        WriteVsRegister(&m.Out->Register[reg], value, landed, sat);
        // Masks accumulate, so a register filled by two records, 0x3 and then 0xC, ends as 0xF.
        m.Out->RegisterMask[reg] |= static_cast<uint8_t>(landed);
        return true;
    }
    if ((w[0] & 0x100) == 0) {
        Vec4* reg = (w[3] & 1) != 0 ? &m.Scratch[w[0] & 0xF] : &m.Out->Temp[w[0] & 0xF];
        WriteVsRegister(reg, d, mask, sat);
        return true;
    }
    // Starts at the count, an index no output has, to mean that no flag was found. Flags are tried
    // in a fixed order and the first match wins; among texture coordinates the highest set bit
    // wins. A third word of 0x40 is 16 << 2, so output 7 + 2 = 9.
    uint32_t out = kOutputs;
    if ((w[2] & (0x1000 | 0x80000)) != 0)
        out = kOutPosition;
    else if ((w[2] & 1) != 0)
        out = 1;
    else if ((w[2] & 2) != 0)
        out = 2;
    else if ((w[2] & 4) != 0)
        out = kOutColor0;
    else if ((w[2] & 8) != 0)
        out = kOutColor0 + 1;
    else if ((w[3] & 0x8000) != 0)
        out = kOutColor0 + 2;
    else if ((w[3] & 0x10000) != 0)
        out = kOutColor0 + 3;
    else
        for (uint32_t n = 0; n < 8; ++n)
            if ((w[2] & (16u << n)) != 0)
                out = kOutTex0 + n;
    if (out >= kOutputs) {
        *error = "output record without an output flag";
        return false;
    }
    WriteVsRegister(&m.Out->Value[out], d, mask, sat);
    m.Out->Mask[out] |= static_cast<uint8_t>(mask);
    return true;
}

} // namespace

// Registers other than 2 and 4 read as NaN, which spreads through arithmetic done on them.
Vec4 DriverConstant(uint32_t reg) {
    switch (reg) {
        case 2:
            return {0.0f, 0.5f, 1.0f, -1.0f};
        case 4:
            return {0.0f, 0.0f, 0.499f, 0.0f};
        default:
            return {kNaN, kNaN, kNaN, kNaN};
    }
}

// Clears *out first, so after a failure it holds what the records before the failing one produced.
// The buffer must hold count * strideWords words, and error must be valid because failures write
// through it.
bool Run(const void* records, uint32_t count, uint32_t strideWords, const Inputs& in, Outputs* out, std::string* error,
         Form form, uint32_t* failedAt) {
    *out = Outputs{};
    NativeMachine m{};
    m.In = &in;
    m.Final = form == Form::Final;
    m.Out = out;
    const auto* bytes = static_cast<const uint8_t*>(records);
    // The running loops, innermost last: the record after the loop start, the loop's last record, the iterations
    // left after the running one, the step, and the counter of the loop around it.
    struct Loop {
        uint32_t body, last, left;
        int32_t step, outerCounter;
    };
    Loop loops[kMaxLoopDepth];
    uint32_t depth = 0, executed = 0;
    // An empty reason means RunRecord has already set the message, so only the record index is
    // appended.
    const auto fail = [&](uint32_t k, const std::string& why) {
        if (!why.empty())
            *error = why;
        *error += " at record " + std::to_string(k);
        if (failedAt)
            *failedAt = k;
        return false;
    };
    for (uint32_t k = 0; k < count;) {
        // Copying into a zeroed array pads short strides and needs no alignment of the input.
        // Words past the sixth are ignored.
        uint32_t w[6] = {};
        std::memcpy(w, bytes + size_t(4) * strideWords * k, 4 * std::min<uint32_t>(strideWords, 6));
        // Counts executions, not distinct records: four nested loops of 256 iterations would
        // otherwise run a body over four billion times.
        if (++executed > kMaxExecutedRecords)
            return fail(k, "more records executed than one run may take");
        const uint32_t op = w[1] >> 27;
        uint32_t next = k + 1;
        if (m.Final && op == kOpFlow && (w[0] & kFlowBranches) != 0) {
            if ((w[0] & kFlowCall) != 0)
                return fail(k, "call or return record not executed");
            next = w[0] >> 16 & 0x1FF;
            // Branches must go forward, so only loops can repeat a record. A target at or past
            // count is accepted outside a loop and simply ends the program.
            if (next <= k)
                return fail(k, "flow record branching backwards");
            if (depth > 0 && next > loops[depth - 1].last)
                return fail(k, "flow record branching out of a loop");
        } else if (m.Final && op == kOpLoopStart) {
            // The index has nine bits: 5 in the top byte with the extra bit set is 261. Requiring
            // it to exceed k means a loop has at least one record in its body.
            const uint32_t last = w[0] >> 24 | (w[1] & 1) << 8;
            if (depth == kMaxLoopDepth || last <= k || last >= count)
                return fail(k, "loop start nested too deep or ending outside the program");
            // The count is stored less one, so the body runs at least once. Start 3, count byte 2
            // and step byte 0xFF (-1) give counters 3, 2 and 1. The surrounding counter is saved
            // here because LoopCounter is about to be overwritten.
            loops[depth++] = {k + 1, last, w[0] >> 8 & 0xFF, static_cast<int8_t>(w[0] >> 16 & 0xFF),
                              m.InLoop ? m.LoopCounter : 0};
            m.LoopCounter = static_cast<int32_t>(w[0] & 0xFF);
            m.InLoop = true;
        } else if (!RunRecord(m, w, error)) {
            return fail(k, "");
        }
        // The last record of the innermost loop ends an iteration: the counter steps and the body runs again
        // while iterations are left.
        while (depth > 0 && next == k + 1 && k == loops[depth - 1].last) {
            Loop& loop = loops[depth - 1];
            if (loop.left > 0) {
                --loop.left;
                m.LoopCounter += loop.step;
                next = loop.body;
                break;
            }
            // A finished loop hands the counter back to the one around it. The test then repeats,
            // because the same record may also be the last of that outer loop.
            m.LoopCounter = loop.outerCounter;
            m.InLoop = --depth > 0;
        }
        k = next;
    }
    return true;
}

} // namespace plat::adapter::nvs
