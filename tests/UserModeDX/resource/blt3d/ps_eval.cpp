/*
 * Executes a shader token stream once, for a single set of inputs. Run copies the constants and
 * coordinates into a fresh Machine, then decodes one instruction at a time: operands come in
 * through Read, the result goes out through Write, and both find their storage through Register. A
 * helper that fails puts its message in the result's Error and returns false, which ends the run
 * with Color and Killed still at their defaults.
 */
#include "ps_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace blt3d_eval {
namespace {

constexpr uint32_t kVersion = 0xFFFF0200, kEnd = 0x0000FFFF, kCommentOp = 0xFFFE;

// The array sizes are the limits Register checks against, and r, t and out start at zero. c and t
// must keep the sizes of Inputs' C and T, since Run fills them by memcpy.
struct Machine {
    Vec4 r[12]{};
    Vec4 c[32]{};
    Vec4 t[8]{};
    Vec4 out{};
    bool killed = false;
};

// The register type is split in the token: bits 28-30 give its low three bits, bits 11-12 the
// upper two. 0x800F0800 gives 0 | 8 = 8, the colour output.
uint32_t Type(uint32_t p) {
    return ((p >> 28) & 7) | ((p >> 8) & 0x18);
}

Vec4* Register(Machine& m, uint32_t p, std::string* error) {
    const uint32_t n = p & 0x7FF;
    switch (Type(p)) {
        case 0:
            if (n < 12)
                return &m.r[n];
            break;
        case 2:
            if (n < 32)
                return &m.c[n];
            break;
        case 3:
            if (n < 8)
                return &m.t[n];
            break;
        case 8:
            if (n == 0)
                return &m.out;
            break;
    }
    *error = "register outside the model";
    return nullptr;
}

bool Read(Machine& m, uint32_t p, Vec4* v, std::string* error) {
    const Vec4* reg = Register(m, p, error);
    if (!reg)
        return false;
    // Two bits per channel, x lowest: 0xE4 reads x, y, z, w in order, 0x00 repeats x four times.
    const uint32_t swizzle = (p >> 16) & 0xFF;
    for (int i = 0; i < 4; ++i)
        (*v)[i] = (*reg)[(swizzle >> (2 * i)) & 3];
    const uint32_t mod = (p >> 24) & 0xF;
    if (mod == 1)
        for (float& x : *v)
            x = -x;
    else if (mod != 0) {
        *error = "source modifier outside ps_2_0's negation";
        return false;
    }
    return true;
}

bool Write(Machine& m, uint32_t p, const Vec4& v, std::string* error) {
    Vec4* reg = Register(m, p, error);
    if (!reg)
        return false;
    // Channels whose mask bit is clear keep their old value, so a register can be built up over
    // several instructions.
    const uint32_t mask = (p >> 16) & 0xF;
    const bool saturate = (p & 0x00100000) != 0;
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            (*reg)[i] = saturate ? std::clamp(v[i], 0.0f, 1.0f) : v[i];
    return true;
}

} // namespace

Result Run(const uint32_t* tokens, uint32_t bytes, const Inputs& in) {
    Result result;
    Machine m;
    std::memcpy(m.c, in.C, sizeof m.c);
    std::memcpy(m.t, in.T, sizeof m.t);
    const uint32_t count = bytes / 4;
    if (count < 2 || tokens[0] != kVersion) {
        result.Error = "no ps_2_0 version token";
        return result;
    }
    uint32_t i = 1;
    while (i < count) {
        const uint32_t token = tokens[i];
        if (token == kEnd) {
            // Trailing tokens are reported, yet the colour and kill flag are still handed back.
            if (i + 1 != count)
                result.Error = "end token before the stream's end";
            result.Color = m.out;
            result.Killed = m.killed;
            return result;
        }
        const uint32_t op = token & 0xFFFF;
        // Tested before the general length, because a comment keeps a 15-bit length in bits 16-30:
        // 0x0003FFFE skips four tokens, itself included.
        if (op == kCommentOp) {
            i += 1 + ((token >> 16) & 0x7FFF);
            continue;
        }
        const uint32_t length = (token >> 24) & 0xF;
        // i + length is the index of the last operand. With count 6 and i 2, length 3 passes (5)
        // and length 4 is refused (6).
        if (i + length >= count) {
            result.Error = "instruction runs past the stream";
            return result;
        }
        const uint32_t* p = &tokens[i + 1];
        std::string& e = result.Error;
        Vec4 a{}, b{}, c{}, d{};
        const auto src = [&](uint32_t k, Vec4* v) { return Read(m, p[k], v, &e); };
        bool ok = true;
        switch (op) {
            case 31: // dcl
                break;
            // The four values are raw float bits, hence memcpy; the forced mask makes all four
            // channels land.
            case 81: { // def
                Vec4 v;
                for (int k = 0; k < 4; ++k)
                    std::memcpy(&v[k], &p[1 + k], 4);
                ok = Write(m, p[0] | 0xF0000, v, &e);
                break;
            }
            case 1:
            case 35:
            case 19:
                ok = src(1, &a);
                // Opcode 19 keeps the fraction above the floor, so -0.25 gives 0.75.
                for (int k = 0; k < 4; ++k)
                    d[k] = op == 1 ? a[k] : op == 35 ? std::fabs(a[k]) : a[k] - std::floor(a[k]);
                break;
            case 6: // rcp and rsq read the (replicated) first channel
            case 7:
                ok = src(1, &a);
                d.fill(op == 6 ? 1.0f / a[0] : 1.0f / std::sqrt(a[0]));
                break;
            case 2:
            case 3:
            case 5:
            case 8:
            case 9:
                ok = src(1, &a) && src(2, &b);
                if (op == 8 || op == 9) {
                    const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + (op == 9 ? a[3] * b[3] : 0.0f);
                    d.fill(dot);
                } else {
                    for (int k = 0; k < 4; ++k)
                        d[k] = op == 2 ? a[k] + b[k] : op == 3 ? a[k] - b[k] : a[k] * b[k];
                }
                break;
            case 4:
            case 18:
            case 88:
            case 0x63:
            case 0x64:
                ok = src(1, &a) && src(2, &b) && src(3, &c);
                // For opcode 18, a = 0.25, b = 8, c = 4 gives 2 + 3 = 5. Opcode 88 takes b when a
                // is exactly 0.
                for (int k = 0; k < 4; ++k)
                    d[k] = op == 4      ? a[k] * b[k] + c[k]
                           : op == 18   ? a[k] * b[k] + (1.0f - a[k]) * c[k]
                           : op == 88   ? (a[k] >= 0.0f ? b[k] : c[k])
                           : op == 0x63 ? std::min({a[k], b[k], c[k]})
                                        : std::max({a[k], b[k], c[k]});
                break;
            case 66: // texld dst, coordinate, sampler
                ok = src(1, &a);
                // The test's sampler is called only once the coordinate has been read
                // successfully.
                if (ok)
                    d = in.Sample(p[2] & 0x7FF, a[0], a[1]);
                break;
            case 65: { // texkill: any of x, y, z below 0
                Vec4 v;
                // The sole operand is in destination form, with a write mask where Read expects a
                // swizzle, so the identity swizzle is put in: 0xB00F0000 becomes 0xB0E40000.
                ok = Read(m, (p[0] & ~0x00FF0000u) | 0x00E40000u, &v, &e);
                if (ok && (v[0] < 0.0f || v[1] < 0.0f || v[2] < 0.0f))
                    m.killed = true;
                // There is no result to store, so this skips the shared Write and advances by
                // itself. Later instructions still run after a kill.
                i += 1 + length;
                continue;
            }
            default:
                e = "opcode " + std::to_string(op) + " outside the evaluator";
                return result;
        }
        if (!ok)
            return result;
        // d is stored only after the sources were copied out, so a destination may also be a
        // source. Opcode 31 has no result, and 81 has already written its own.
        if (op != 31 && op != 81 && !Write(m, p[0], d, &e))
            return result;
        i += 1 + length;
    }
    result.Error = "no end token";
    return result;
}

} // namespace blt3d_eval
