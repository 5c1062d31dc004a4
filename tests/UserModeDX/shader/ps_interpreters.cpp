/*
 * Runs a pixel shader on the CPU in two independent ways, so that a test can compare a token
 * stream with the records compiled from it. RunPsReference walks the tokens with RefRun, which
 * keeps its registers in a Machine and copies them out at the end. RunPsRecords steps through the
 * records with RecordRun, which resolves operands by kind and number, hands the arithmetic to the
 * adapter model's executor and keeps its registers directly in Outputs. Both sample the same small
 * textures through Sample, and both report a failure as false plus a message.
 */
#include "tests/UserModeDX/shader/ps_interpreters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "UserModeDX/shader/ps_compiler.h"
#include "platform/adapter/native_ps.h"

namespace orx_test::psi {

// Point sampling with wrap-around on a 4 by 4 texture, row chosen by v and column by u. A
// coordinate of -0.25 has the fraction 0.75 and picks index 3; 1.5 picks index 2. The upper clamp
// matters for tiny negative coordinates, whose fraction can round to exactly 1.0 and would
// otherwise give index 4.
Vec4 Sample(const Texture& texture, float u, float v) {
    auto index = [](float x) {
        const float f = x - std::floor(x);
        int i = static_cast<int>(f * 4.0f);
        return i < 0 ? 0 : (i > 3 ? 3 : i);
    };
    return texture.Texel[index(v)][index(u)];
}

namespace {

// ---- the reference

struct Machine {
    // The registers are plain values, so copying a Machine takes a full snapshot; Run depends on
    // that for co-issued instructions.
    Vec4 R[32]{};
    Vec4 T[16]{};
    Vec4 C[32]{};
    Vec4 Color[4]{};
    // Collects the components written to each colour output over the whole run, so that a caller
    // can tell an unwritten component from one written as zero.
    uint8_t ColorMask[4]{};
    float Depth = 0;
    bool Killed = false;
};

// The register type is split in the token: bits 28 to 30 hold its low three bits and bits 11 and
// 12 its high two. For 0x90001000 the parts are 1 and 0x10, which gives type 17.
uint32_t TypeOf(uint32_t token) {
    return ((token >> 28) & 7) | ((token >> 8) & 0x18);
}

// Works on one component after the swizzle has been applied. Modifier 4, for example, maps the
// range 0 to 1 onto -1 to 1: 0.75 becomes 0.5 and 0 becomes -1.
float ApplySourceModifier(float x, uint32_t m) {
    switch (m) {
        case 0:
            return x;
        case 1:
            return -x;
        case 2:
            return x - 0.5f;
        case 3:
            return -(x - 0.5f);
        case 4:
            return 2.0f * (x - 0.5f);
        case 5:
            return -2.0f * (x - 0.5f);
        case 6:
            return 1.0f - x;
        case 7:
            return 2.0f * x;
        case 8:
            return -2.0f * x;
        case 11:
            return std::fabs(x);
        case 12:
            return -std::fabs(x);
        default:
            return x; // 9, 10 (divide) are handled by the fetches
    }
}

// Interprets the token stream directly. Run decodes instruction by instruction, Execute computes a
// result from sources obtained through Read, and Write applies the destination modifiers and the
// mask. RunPsReference fills the leading members by position, so their order must stay as it is.
struct RefRun {
    const Inputs& in;
    Machine m;
    uint32_t version = 0;
    std::string* error;
    // Rows of a texture matrix gathered by the pad instructions. The instruction that supplies the
    // last row consumes them and sets padCount back to 0, so the next matrix starts at row 0
    // again.
    float pad[3]{};
    uint32_t padCount = 0;

    bool Fail(const std::string& what) {
        if (error != nullptr)
            *error = what;
        return false;
    }

    // Fetches one source operand from the given register state, which for a co-issued instruction
    // is an older one than m. Register numbers are checked before the arrays are indexed, and a
    // bad number or type ends the run.
    bool Read(uint32_t token, const Machine& from, Vec4* out) {
        const uint32_t type = TypeOf(token);
        const uint32_t n = token & 0x7FF;
        Vec4 reg{};
        switch (type) {
            case 0:
                if (n >= 32)
                    return Fail("temporary");
                reg = from.R[n];
                break;
            case 1:
                if (n >= 10)
                    return Fail("input");
                reg = in.V[n];
                break;
            case 2:
                if (n >= 32)
                    return Fail("constant");
                reg = from.C[n];
                break;
            case 3:
                if (n >= 16)
                    return Fail("texture");
                // Before version 2.0 texture instructions overwrite the texture registers, so the
                // machine's copy is read; from 2.0 on the registers are plain inputs.
                reg = version < 0xFFFF0200 ? from.T[n] : in.T[n];
                break;
            case 17:
                if (n != 0)
                    return Fail("misc");
                reg = in.Position;
                break;
            default:
                return Fail("source type " + std::to_string(type));
        }
        const uint32_t mod = (token >> 24) & 0xF;
        // Each destination component takes two swizzle bits, starting at bit 16: 0xE4 there keeps
        // x, y, z, w in place, and 0xFF replicates w. The modifier comes after the selection.
        for (uint32_t c = 0; c < 4; ++c)
            (*out)[c] = ApplySourceModifier(reg[(token >> (16 + 2 * c)) & 3], mod);
        return true;
    }

    // Stores a result in the order scale, saturate, mask. With a shift of 1 and saturation, 0.75
    // becomes 1.5 and then 1; saturating first would leave 1.5.
    bool Write(uint32_t token, const Vec4& value) {
        const uint32_t type = TypeOf(token);
        const uint32_t n = token & 0x7FF;
        const uint32_t mask = (token >> 16) & 0xF;
        const uint32_t mod = (token >> 20) & 0xF;
        const uint32_t shift = (token >> 24) & 0xF;
        // The shift field is a signed four-bit power of two: 1 to 3 multiply by 2, 4 and 8, while
        // 15, 14 and 13 stand for -1, -2 and -3 and multiply by 0.5, 0.25 and 0.125. The other
        // entries leave the value unchanged.
        static const float kShift[16] = {1, 2, 4, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.125f, 0.25f, 0.5f};
        Vec4 v = value;
        for (float& x : v) {
            x *= kShift[shift];
            if (mod & 1)
                x = x < 0 ? 0 : (x > 1 ? 1 : x);
        }
        Vec4* target = nullptr;
        switch (type) {
            case 0:
                if (n >= 32)
                    return Fail("temporary");
                target = &m.R[n];
                break;
            case 3:
                if (n >= 16)
                    return Fail("texture");
                target = &m.T[n];
                break;
            case 8:
                if (n >= 4)
                    return Fail("colour output");
                target = &m.Color[n];
                // Masks of several writes are merged, since a shader may fill one colour output in
                // pieces.
                m.ColorMask[n] |= static_cast<uint8_t>(mask);
                break;
            // Depth is a single number taken from the first component, so the mask plays no part
            // and the component loop is skipped.
            case 9:
                m.Depth = v[0];
                return true;
            default:
                return Fail("destination type");
        }
        for (uint32_t c = 0; c < 4; ++c)
            if ((mask >> c) & 1)
                (*target)[c] = v[c];
        return true;
    }

    // Projection divides x and y by w. A w of 0 leaves the coordinate as it is, which avoids
    // dividing by zero. z has no influence, because Sample takes two coordinates.
    Vec4 Fetch(uint32_t sampler, Vec4 coord, bool project) {
        if (project && coord[3] != 0.0f) {
            coord[0] /= coord[3];
            coord[1] /= coord[3];
        }
        return Sample(in.Tex[sampler & 15], coord[0], coord[1]);
    }

    // Succeeds only on reaching the end token; running out of tokens is a failure. A killed pixel
    // does not stop the run, so registers and outputs are still computed to the end.
    bool Run(const std::vector<uint32_t>& tokens) {
        if (tokens.empty() || (tokens[0] >> 16) != 0xFFFF)
            return Fail("version");
        version = tokens[0];
        // From version 2.0 on an instruction token carries its own parameter count in bits 24 to
        // 27; for earlier versions ParamCount supplies it.
        const bool counts = (version & 0xFFFF) >= 0x0200;
        // Texture registers start out with the input coordinates and constants with the caller's
        // values; texture instructions and DEF replace them during the run.
        for (uint32_t k = 0; k < 16; ++k)
            m.T[k] = in.T[k];
        for (uint32_t k = 0; k < 32; ++k)
            m.C[k] = in.C[k];
        Machine before = m; // the state before the previous instruction, for a co-issued one
        size_t i = 1;
        while (i < tokens.size()) {
            const uint32_t token = tokens[i];
            const uint32_t op = token & 0xFFFF;
            if (op == 0xFFFF)
                return true;
            // A comment block holds its length in tokens in bits 16 to 30 and is skipped whole,
            // since its contents could look like instructions.
            if (op == 0xFFFE) {
                i += 1 + ((token >> 16) & 0x7FFF);
                continue;
            }
            // The phase marker is a single token without parameters and changes no state here.
            if (op == 0xFFFD) {
                ++i;
                continue;
            }
            // A co-issued instruction runs in parallel with the one before it and must not see
            // that one's result. If r0.w is 1, the first of the pair writes 5 to it and the
            // co-issued one reads it, the value read is still 1.
            const bool coissue = (token >> 30) & 1;
            const Machine snapshot = m;
            const Machine& src = coissue ? before : m;
            uint32_t length = 0;
            if (!Execute(tokens, i, op, (token >> 16) & 0xFF, counts, src, &length))
                return false;
            // Updated by ordinary instructions only, so that a co-issued one leaves the pair's
            // starting state in place.
            if (!coissue)
                before = snapshot;
            i += 1 + length;
        }
        return Fail("no end token");
    }

    // Number of parameter tokens after the instruction token, the destination included, for
    // streams whose tokens do not carry it. 0xFF marks an unknown opcode. A wrong count would make
    // Run take a parameter for the next instruction.
    static uint32_t ParamCount(uint32_t op, uint32_t version) {
        switch (op) {
            case 0:
                return 0;
            case 1:
            case 6:
            case 7:
            case 14:
            case 15:
            case 19:
            case 35:
                return 2;
            case 2:
            case 3:
            case 5:
            case 8:
            case 9:
            case 10:
            case 11:
            case 12:
            case 13:
                return 3;
            case 4:
            case 18:
            case 80:
            case 88:
            case 90:
            case 37:
                return 4;
            case 89:
                return 3;
            case 31:
                return 2;
            case 81:
                return 5;
            // Version 1.4 gave these two an explicit source; before that the destination number
            // alone names the texture stage.
            case 64:
            case 66:
                return version == 0xFFFF0104 ? 2 : 1;
            case 0x45:
            case 0x46:
            case 0x47:
            case 0x48:
            case 0x49:
            case 0x4A:
            case 0x52:
            case 0x54:
            case 0x43:
            case 0x44:
            case 0x4D:
            case 0x53:
            case 0x55:
            case 0x56:
                return 2;
            case 0x4C:
                return 3;
            case 0x57:
                return 1;
            case 65:
                return 1;
            default:
                return 0xFF;
        }
    }

    // Carries out one instruction and reports its parameter count through length, which Run needs
    // to advance. Sources are read from src, while writes go to m. Cases that leave the switch
    // with break share the Write at the end; those that return early have stored their effect
    // themselves or have none.
    bool Execute(const std::vector<uint32_t>& tokens, size_t at, uint32_t op, uint32_t control, bool counts,
                 const Machine& src, uint32_t* length) {
        uint32_t count = counts ? (tokens[at] >> 24) & 0xF : ParamCount(op, version);
        // The 2.0 form of the texture load is destination, coordinate and sampler, and the code
        // below reads all three, so the bounds check has to cover them.
        if (op == 66 && counts)
            count = 3;
        if (count == 0xFF)
            return Fail("opcode " + std::to_string(op));
        // The last parameter sits at index at + count and must lie inside the stream before p is
        // used.
        if (at + count >= tokens.size())
            return Fail("past the end");
        *length = count;
        const uint32_t* p = &tokens[at + 1];
        Vec4 a{}, b{}, c{};
        auto read = [&](uint32_t k, Vec4* out) { return Read(p[k], src, out); };
        Vec4 result{};
        switch (op) {
            case 0:
            case 31:
                return true;
            case 81: { // DEF
                const uint32_t n = p[0] & 0x7FF;
                if (n >= 32)
                    return Fail("def");
                // The four values are stored as raw float bits behind the destination token, so
                // they are copied byte for byte rather than converted. They replace whatever the
                // caller supplied for this constant.
                std::memcpy(m.C[n].data(), p + 1, 16);
                return true;
            }
            case 1:
                if (!read(1, &a))
                    return false;
                result = a;
                break;
            case 35:
                if (!read(1, &a))
                    return false;
                for (uint32_t k = 0; k < 4; ++k)
                    result[k] = std::fabs(a[k]);
                break;
            // Componentwise instructions with two sources: add, subtract, multiply, minimum,
            // maximum, set if less and set if greater or equal. The last two are complementary for
            // ordinary numbers.
            case 2:
            case 3:
            case 5:
            case 10:
            case 11:
            case 12:
            case 13:
                if (!read(1, &a) || !read(2, &b))
                    return false;
                for (uint32_t k = 0; k < 4; ++k) {
                    switch (op) {
                        case 2:
                            result[k] = a[k] + b[k];
                            break;
                        case 3:
                            result[k] = a[k] - b[k];
                            break;
                        case 5:
                            result[k] = a[k] * b[k];
                            break;
                        case 10:
                            result[k] = a[k] < b[k] ? a[k] : b[k];
                            break;
                        case 11:
                            result[k] = a[k] >= b[k] ? a[k] : b[k];
                            break;
                        case 12:
                            result[k] = a[k] < b[k] ? 1.0f : 0.0f;
                            break;
                        default:
                            result[k] = a[k] >= b[k] ? 1.0f : 0.0f;
                            break;
                    }
                }
                break;
            // The three- and four-component dot products differ only in the w term; the scalar
            // goes to all four components and the write mask picks among them.
            case 8:
            case 9: {
                if (!read(1, &a) || !read(2, &b))
                    return false;
                float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
                if (op == 9)
                    d += a[3] * b[3];
                result = {d, d, d, d};
                break;
            }
            case 4:
            case 18:
            case 80:
            case 88:
            case 90:
                if (!read(1, &a) || !read(2, &b) || !read(3, &c))
                    return false;
                // The two-component dot product adds a scalar, taken from the w position of the
                // third source after its swizzle, so a replicated selector gives the same value
                // from there.
                if (op == 90) {
                    const float d = a[0] * b[0] + a[1] * b[1] + c[3];
                    result = {d, d, d, d};
                    break;
                }
                for (uint32_t k = 0; k < 4; ++k) {
                    switch (op) {
                        case 4:
                            result[k] = a[k] * b[k] + c[k];
                            break;
                        case 18:
                            // Linear interpolation with the first source as the weight of the
                            // second: weight 0.25 between 8 and 4 gives 2 + 3 = 5.
                            result[k] = a[k] * b[k] + (1.0f - a[k]) * c[k];
                            break;
                        case 80:
                            // The two conditional selects differ in their test: opcode 80 needs a
                            // value above 0.5, so exactly 0.5 picks the third source, while opcode
                            // 88 accepts zero and above.
                            result[k] = a[k] > 0.5f ? b[k] : c[k];
                            break;
                        default:
                            result[k] = a[k] >= 0.0f ? b[k] : c[k];
                            break;
                    }
                }
                break;
            case 6:
            case 7:
            case 14:
            case 15: {
                if (!read(1, &a))
                    return false;
                // Scalar instructions take their operand from the w position after the swizzle,
                // which a replicated selector fills with the chosen component. The reciprocal root
                // and the logarithm use the absolute value, so a negative operand such as -4 gives
                // 0.5 and 2.
                const float x = a[3];
                float r = 0;
                if (op == 6)
                    r = 1.0f / x;
                else if (op == 7)
                    r = 1.0f / std::sqrt(std::fabs(x));
                else if (op == 14)
                    r = std::exp2(x);
                else
                    r = std::log2(std::fabs(x));
                result = {r, r, r, r};
                break;
            }
            case 19:
                if (!read(1, &a))
                    return false;
                // The fraction is measured from the floor and so is never negative for finite
                // input: -0.25 gives 0.75.
                for (uint32_t k = 0; k < 4; ++k)
                    result[k] = a[k] - std::floor(a[k]);
                break;
            // The driver's opcodes of assembled fragment programs (their instruction definitions):
            case 32:   // POW of two replicated sources
            case 0x6B: // SLT
            case 0x66: // DPH: a.xyz . b.xyz + b.w
                if (!read(1, &a) || !read(2, &b))
                    return false;
                // Three opcodes share the reading of two sources; the power takes both operands
                // from w, and the remaining branch is the componentwise comparison.
                if (op == 32) {
                    const float r = std::pow(a[3], b[3]);
                    result = {r, r, r, r};
                } else if (op == 0x66) {
                    const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + b[3];
                    result = {d, d, d, d};
                } else {
                    for (uint32_t k = 0; k < 4; ++k)
                        result[k] = a[k] < b[k] ? 1.0f : 0.0f;
                }
                break;
            case 0x67: // FLR
                if (!read(1, &a))
                    return false;
                for (uint32_t k = 0; k < 4; ++k)
                    result[k] = std::floor(a[k]);
                break;
            case 0x69: // SIN and COS of the replicated source into every component; sources 2 and 3 unused
            case 0x6A: {
                if (!read(1, &a))
                    return false;
                const float r = op == 0x69 ? std::sin(a[0]) : std::cos(a[0]);
                result = {r, r, r, r};
                break;
            }
            case 0x68: { // SWZ: the extra token's bytes select a component (0-3), 0.0 (4) or 1.0 (5); bit 4 negates
                if (!read(1, &a) || count < 3)
                    return false;
                Vec4 plain{};
                // The source is read again with the identity swizzle (0xE4), because the selection
                // comes from the extra token and must apply to unswizzled components. The source
                // modifier still takes effect here.
                if (!Read((p[1] & ~0x00FF0000u) | 0x00E40000u, src, &plain))
                    return false;
                for (uint32_t k = 0; k < 4; ++k) {
                    // One byte per destination component, x in the lowest. Byte 0x12 yields -z,
                    // and 0x15 yields -1.
                    const uint32_t byte = p[2] >> (8 * k) & 0xFF;
                    const uint32_t select = byte & 7;
                    const float x = select < 4 ? plain[select] : (select == 4 ? 0.0f : 1.0f);
                    result[k] = (byte & 0x10) != 0 ? -x : x;
                }
                break;
            }
            case 37: { // SINCOS: x = cos, y = sin of the replicated source; z and w unchanged
                if (!read(1, &a))
                    return false;
                const uint32_t n = p[0] & 0x7FF;
                if (TypeOf(p[0]) != 0 || n >= 32)
                    return Fail("sincos destination");
                // Starting from the register's old contents lets z and w pass through Write
                // unchanged in value when the mask includes them. Only a temporary can be handled
                // this way, hence the type check above.
                result = m.R[n];
                result[0] = std::cos(a[3]);
                result[1] = std::sin(a[3]);
                break;
            }
            case 89: { // BEM: the stage's bump matrix (00, 01, 10, 11) applied to source 1, plus source 0
                if (!read(1, &a) || !read(2, &b))
                    return false;
                // The destination register's number doubles as the texture stage whose matrix
                // applies.
                const Vec4& mtx = in.BumpMatrix[(p[0] & 0x7FF) & 7];
                result = a;
                // With a matrix of (1, 2, 3, 4) and a second source of (1, 1), x moves by 1 + 3 =
                // 4 and y by 2 + 4 = 6.
                result[0] = a[0] + mtx[0] * b[0] + mtx[2] * b[1];
                result[1] = a[1] + mtx[1] * b[0] + mtx[3] * b[1];
                break;
            }
            case 0x45: // TEXREG2AR, TEXREG2GB, TEXREG2RGB: tN sampled at components of tM
            case 0x46:
            case 0x52: {
                if (!read(1, &a))
                    return false;
                const uint32_t n = p[0] & 15;
                // Colour names map to components as r = x, g = y, b = z and a = w: the AR form
                // samples at (w, x), the GB form at (y, z) and the RGB form at (x, y).
                const float u = op == 0x45 ? a[3] : (op == 0x46 ? a[1] : a[0]);
                const float w = op == 0x45 ? a[0] : (op == 0x46 ? a[2] : a[1]);
                result = Fetch(n, {u, w, 0, 1}, false);
                break;
            }
            case 0x47: // TEXM3x2PAD, TEXM3x3PAD: one row of the matrix product with tN's coordinate
            case 0x49: {
                if (!read(1, &a))
                    return false;
                const Vec4& t = in.T[p[0] & 15];
                // The row uses the stage's input coordinate and not the register's current
                // contents, which a texture load may have replaced. Nothing is written to a
                // register, so the case returns without reaching Write.
                pad[padCount++ % 3] = t[0] * a[0] + t[1] * a[1] + t[2] * a[2];
                return true;
            }
            case 0x48: // TEXM3x2TEX, TEXM3x3TEX: the last row, then tN sampled at the rows
            case 0x4A:
            case 0x54: { // TEXM3x2DEPTH: depth = first row / last row
                if (!read(1, &a))
                    return false;
                const Vec4& t = in.T[p[0] & 15];
                const float last = t[0] * a[0] + t[1] * a[1] + t[2] * a[2];
                if (op == 0x54) {
                    // A first row of 0.5 over a last row of 2 gives a depth of 0.25. A last row of
                    // 0 gives 1 instead of a division by zero, and other quotients are clamped to
                    // the range 0 to 1.
                    const float d = last == 0.0f ? 1.0f : pad[0] / last;
                    m.Depth = d < 0 ? 0 : (d > 1 ? 1 : d);
                    padCount = 0;
                    return true;
                }
                // The 3x2 form has one padded row and the 3x3 form two, so the final row lands in
                // y or in z. Sampling uses x and y alone.
                const Vec4 at = op == 0x48 ? Vec4{pad[0], last, 0, 1} : Vec4{pad[0], pad[1], last, 1};
                padCount = 0;
                result = Fetch(p[0] & 15, at, false);
                break;
            }
            case 0x43: // TEXBEM, TEXBEML: tN sampled at its coordinate moved by the stage's bump matrix times tM
            case 0x44: {
                if (!read(1, &a))
                    return false;
                const uint32_t n = p[0] & 7;
                const Vec4& bm = in.BumpMatrix[n];
                const Vec4& t = in.T[n];
                result =
                    Fetch(n, {t[0] + bm[0] * a[0] + bm[2] * a[1], t[1] + bm[1] * a[0] + bm[3] * a[1], 0, 1}, false);
                // The luminance form also scales the texel, alpha included, by the source's z
                // times the stage's scale plus its offset. With z = 0.5, scale 1 and offset 0.25
                // the factor is 0.75.
                if (op == 0x44) {
                    const float l = std::clamp(a[2] * in.Luminance[n][0] + in.Luminance[n][1], 0.0f, 1.0f);
                    for (float& x : result)
                        x *= l;
                }
                break;
            }
            case 0x53: // TEXDP3TEX, TEXDP3: tM . tN's coordinate; TEXDP3TEX samples at (dot, 0)
            case 0x55: {
                if (!read(1, &a))
                    return false;
                const Vec4& t = in.T[p[0] & 15];
                const float d = t[0] * a[0] + t[1] * a[1] + t[2] * a[2];
                // The plain form stores the dot product in all components and samples nothing.
                result = op == 0x55 ? Vec4{d, d, d, d} : Fetch(p[0] & 15, {d, 0, 0, 1}, false);
                break;
            }
            case 0x56: // TEXM3x3: the three rows into tN
            case 0x4C: // TEXM3x3SPEC, TEXM3x3VSPEC: tN sampled at the eye vector reflected about the rows
            case 0x4D: {
                if (!read(1, &a))
                    return false;
                const uint32_t n = p[0] & 15;
                const Vec4& t = in.T[n];
                const float last = t[0] * a[0] + t[1] * a[1] + t[2] * a[2];
                // This instruction's own row completes the matrix product as z; the two pads
                // before it supplied x and y.
                const Vec4 nv = {pad[0], pad[1], last, 1};
                padCount = 0;
                if (op == 0x56) {
                    result = nv;
                    break;
                }
                Vec4 e{};
                if (op == 0x4C) {
                    if (!read(2, &e))
                        return false;
                } else {
                    // The eye vector is spread over the w components of three consecutive stages'
                    // coordinates, this stage being the last, so n must be at least 2.
                    e = {in.T[n - 2][3], in.T[n - 1][3], t[3], 0};
                }
                const float ne = nv[0] * e[0] + nv[1] * e[1] + nv[2] * e[2];
                const float nn = nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2];
                Vec4 rv{};
                // Dividing by N.N means the normal need not have unit length. For N = (0, 0, 2)
                // and E = (1, 0, 1) the factor is 2 * 2 / 4 = 1, and the reflected vector is (-1,
                // 0, 1).
                for (uint32_t k = 0; k < 3; ++k) // Direct3D 9's reflection: 2 (N.E) / (N.N) N - E
                    rv[k] = 2.0f * ne / nn * nv[k] - e[k];
                result = Fetch(n, rv, false);
                break;
            }
            case 0x57: { // TEXDEPTH r5: depth = r5.x / r5.y, 1 when r5.y is 0
                const Vec4& r5 = m.R[5];
                const float d = r5[1] == 0.0f ? 1.0f : r5[0] / r5[1];
                m.Depth = d < 0 ? 0 : (d > 1 ? 1 : d);
                return true;
            }
            case 65: { // TEXKILL
                Vec4 v{};
                const uint32_t type = TypeOf(p[0]);
                const uint32_t n = p[0] & 0x7FF;
                // The register is taken whole, without swizzle or modifier. As in Read, texture
                // registers come from the machine before version 2.0 and from the inputs
                // afterwards.
                v = type == 0 ? m.R[n & 31] : (version < 0xFFFF0200 ? m.T[n & 15] : in.T[n & 15]);
                // Only x, y and z are tested; a negative w does not kill the pixel, and neither
                // does zero.
                for (uint32_t k = 0; k < 3; ++k)
                    if (v[k] < 0)
                        m.Killed = true;
                return true;
            }
            case 64: // TEXCOORD / TEXCRD
                if (version == 0xFFFF0104) {
                    if (!read(1, &a))
                        return false;
                    // _dz and _dw divide the selected coordinate by its z or w: (x / d, y / d, d / d = 1).
                    const uint32_t mod = (p[1] >> 24) & 0xF;
                    // Read passes modifiers 9 and 10 through unchanged, so the division happens
                    // here. With modifier 9, (2, 4, 8) becomes (0.25, 0.5, 1).
                    if (mod == 9 || mod == 10) {
                        const float d = a[mod == 9 ? 2 : 3];
                        a[0] /= d;
                        a[1] /= d;
                        a[2] = 1.0f;
                    }
                    result = a;
                    result[3] = 1.0f;
                } else {
                    const uint32_t n = p[0] & 15;
                    for (uint32_t k = 0; k < 4; ++k) {
                        const float x = in.T[n][k];
                        // Before version 1.4 the coordinate arrives as a colour: x, y and z are
                        // clamped to 0 to 1 and w is set to 1.
                        result[k] = k == 3 ? 1.0f : (x < 0 ? 0 : (x > 1 ? 1 : x));
                    }
                }
                break;
            // The operands moved between versions. Before 1.4 the destination number gives both
            // stage and coordinate; in 1.4 the coordinate is a source and the destination number
            // still picks the texture; from 2.0 on the sampler is a parameter of its own.
            case 66: // TEX / TEXLD / TEXLDP / TEXLDB
                if (version < 0xFFFF0104) {
                    const uint32_t n = p[0] & 15;
                    result = Fetch(n, in.T[n], false);
                } else if (version == 0xFFFF0104) {
                    if (!read(1, &a))
                        return false;
                    const uint32_t mod = (p[1] >> 24) & 0xF;
                    // Here the divide modifiers belong to the coordinate, and a zero divisor
                    // leaves it undivided.
                    if (mod == 9 && a[2] != 0) {
                        a[0] /= a[2];
                        a[1] /= a[2];
                    } else if (mod == 10 && a[3] != 0) {
                        a[0] /= a[3];
                        a[1] /= a[3];
                    }
                    result = Fetch(p[0] & 15, a, false);
                } else {
                    if (!read(1, &a))
                        return false;
                    // A control value of 1 requests projection. Other values sample at the plain
                    // coordinate, since a texture here has a single level and a bias has nothing
                    // to choose from.
                    result = Fetch(p[2] & 15, a, control == 1);
                }
                break;
            default:
                return Fail("opcode " + std::to_string(op));
        }
        return Write(p[0], result);
    }
};

// ---- the records

constexpr uint32_t kComponentOfChannel[4] = {2, 1, 0, 3}; // B G R A -> z y x w
constexpr uint8_t kSlotDelivers = 0x8; // a front slot whose descriptor delivers the interpolated coordinate

// Extracts width bits starting at shift. The width must stay below 32, because shifting 1u by 32
// is undefined. Field(w2, 27, 5) yields the top five bits.
uint32_t Field(uint32_t word, uint32_t shift, uint32_t width) {
    return (word >> shift) & ((1u << width) - 1);
}

// Executes compiled records one at a time through Step. Temporaries, colours and driver texture
// registers live in out and carry over from record to record, so out must be cleared before the
// first one. The first three members are filled by position in RunPsRecords.
struct RecordRun {
    const Inputs& in;
    Outputs* out;
    std::string* error;
    const PS_TEX_SLOT* slots = nullptr;     // the compile's fetch slots, when given
    const uint32_t* slotSwizzles = nullptr; // the compile's per-slot selector bytes, when the engine applies them
    Vec4 fetched[PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS]{};
    // Tells a slot written by a record from one still holding the texture unit's own fetch;
    // without it a written zero would look like an untouched slot.
    bool hasFetched[PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS]{};

    // False without a slot table and for slots past the front ones. Coordinate and SampleAt index
    // slots without checking, so their callers ask here first.
    bool SlotInUse(uint32_t s) const { return slots != nullptr && s < PS_TEXTURE_SLOTS && slots[s].Texture != 0xFF; }
    // A front slot's interpolated coordinate, swizzled by the slot's selector byte when those apply.
    Vec4 Coordinate(uint32_t s) const {
        // The slot names which input coordinate it uses, which need not have the slot's own
        // number.
        const Vec4& t = in.T[slots[s].Coordinate & 15];
        if (slotSwizzles == nullptr || s >= 32)
            return t;
        // Four selector bytes share a word: slot 5 uses bits 8 to 15 of word 1. In a byte each
        // component takes two bits, so 0xE4 keeps the order.
        const uint32_t packed = (slotSwizzles[s / 4] >> (8 * (s % 4))) & 0xFF;
        return {t[packed & 3], t[(packed >> 2) & 3], t[(packed >> 4) & 3], t[(packed >> 6) & 3]};
    }
    // A slot's texel: fetched by a record, or (a front slot) sampled at its interpolated coordinate.
    Vec4 SlotValue(uint32_t s) const {
        if (hasFetched[s])
            return fetched[s];
        return SampleAt(s, Coordinate(s));
    }
    Vec4 SampleAt(uint32_t s, Vec4 c) const {
        // Flag 0x2 asks for the projective divide; a w of 0 leaves the coordinate undivided, as in
        // the reference.
        if ((slots[s].Flags & 0x2) != 0 && c[3] != 0.0f) {
            c[0] /= c[3];
            c[1] /= c[3];
        }
        return Sample(in.Tex[slots[s].Texture & 15], c[0], c[1]);
    }

    bool Fail(const std::string& what) {
        if (error != nullptr)
            *error = what;
        return false;
    }

    // Resolves one operand to its four components in x, y, z, w order. When present is false the
    // record names no register and the select itself stands for a constant: 0 is 0.0, 1 is 1.0 and
    // 2 is 0.5. Otherwise the kind picks the register file and the number is checked against that
    // file's size.
    bool Register(uint32_t kind, uint32_t number, uint32_t select, bool present, Vec4* v) {
        if (!present) {
            const float f = select == 1 ? 1.0f : (select == 2 ? 0.5f : 0.0f);
            if (select > 2)
                return Fail("built-in select " + std::to_string(select));
            *v = {f, f, f, f};
            return true;
        }
        switch (kind) {
            case 0:
                if (number >= 64)
                    return Fail("temporary");
                *v = out->Temp[number];
                return true;
            case 1:
                if (number >= 10)
                    return Fail("input");
                *v = in.V[number];
                return true;
            case 2:
                if (number >= 32)
                    return Fail("constant");
                *v = in.C[number];
                return true;
            // Three meanings in order of priority: a slot that delivers its coordinate, a slot
            // that delivers a texel, and, with no slot in use, the input coordinate of that
            // number. The flag test must come first, or a coordinate slot would be sampled.
            case 3:
                if (SlotInUse(number) && (slots[number].Flags & kSlotDelivers) != 0) {
                    *v = Coordinate(number); // a slot that delivers the coordinate itself samples nothing
                    return true;
                }
                if (SlotInUse(number)) {
                    *v = SlotValue(number);
                    return true;
                }
                if (number >= 16)
                    return Fail("texture register");
                *v = in.T[number];
                return true;
            case 33:
                // A front slot that no record wrote holds what the texture unit fetched before the program.
                if (number < PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS && !hasFetched[number] && SlotInUse(number)) {
                    *v = SlotValue(number);
                    return true;
                }
                // By now a front slot in use has been dealt with, so an unwritten slot here has no
                // defined contents and the run fails rather than returning zeros.
                if (number >= PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS || !hasFetched[number])
                    return Fail("fetch slot not written");
                *v = fetched[number];
                return true;
            // The built-in constants again, this time encoded in the register number.
            case 34: {
                const float f = number == 1 ? 1.0f : (number == 2 ? 0.5f : 0.0f);
                *v = {f, f, f, f};
                return true;
            }
            case 35:
                if (number >= kDriverConstantNumbers)
                    return Fail("driver constant");
                *v = in.DriverConstant[number];
                return true;
            // Until a record writes the register, a slot in use supplies its interpolated
            // coordinate; after that the written value counts.
            case 36:
                if (number >= 40)
                    return Fail("driver texture register");
                *v = SlotInUse(number) && !out->DriverTextureWritten[number] ? Coordinate(number)
                                                                             : out->DriverTexture[number];
                return true;
            default:
                return Fail("source kind " + std::to_string(kind));
        }
    }

    // Runs the record's instruction on the adapter model's executor: the three operand registers, resolved by
    // the record's kinds and numbers, go into temporaries 0 to 2 (in the format's channel order B, G, R, A)
    // and the selects are pointed at them; the result lands in temporary 3 with every channel written, so that
    // a fetch slot gets the whole coordinate. Swizzles, modifiers, scaling, co-issue, shift, negation and
    // saturation are the executor's. The kill flag is checked here against the record's own write mask.
    bool Execute(const SHADER_IR_RECORD& rec, const Vec4 (&reg)[3], float (&r)[4]) {
        namespace nps = plat::adapter::nps;
        // Sits just above the three operand temporaries, so the result cannot overlap an operand.
        constexpr uint32_t kResultTemp = 3;
        constexpr uint32_t kSelShift[3] = {0, 17, 2};
        constexpr uint32_t kSelWord[3] = {1, 1, 2};
        constexpr uint32_t kTempHighBits = (1u << 23) | (1u << 25) | (1u << 26);
        constexpr uint32_t kDstFieldsCleared = 0x3Fu | (1u << 6) | (0xFu << 9) | (1u << 14) | (1u << 31);
        uint32_t words[nps::kWordsPerInstruction] = {rec.Instr.Word0, rec.Instr.Word1, rec.Instr.Word2,
                                                     rec.Instr.Word3};
        // The high register bits belong to the record's own numbering and are dropped, so that the
        // new selects reach temporaries 0 to 2.
        words[2] &= ~kTempHighBits;
        for (uint32_t k = 0; k < 3; ++k) {
            // Only the seven select bits of each operand are exchanged; the neighbouring swizzle
            // and modifier bits stay for the executor. Operands 0 and 1 sit in word 1 at bits 0
            // and 17, operand 2 in word 2 at bit 2.
            uint32_t& word = words[kSelWord[k]];
            word = (word & ~(0x7Fu << kSelShift[k])) | ((nps::kSelectTemp + k) << kSelShift[k]);
        }
        // Sets the destination to temporary 3 with all four mask bits, 0x1E03 in these fields.
        // Bits 6 and 14 are cleared here because Step evaluates them from the untouched record.
        words[0] = (words[0] & ~kDstFieldsCleared) | kResultTemp | (0xFu << 9);
        // A fresh state for each record: values pass between records through Outputs and the fetch
        // slots, not through the executor.
        nps::State state;
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t ch = 0; ch < 4; ++ch)
                state.temp[k][ch] = reg[k][kComponentOfChannel[ch]];
        // Exactly one instruction runs, so the executor sees no neighbours; a refusal is reported
        // with the opcode from the record.
        if (!nps::Run(words, 1, &state))
            return Fail("opcode " + std::to_string(Field(rec.Instr.Word2, 27, 5)) + " refused by the executor");
        for (uint32_t ch = 0; ch < 4; ++ch)
            r[ch] = state.temp[kResultTemp][ch];
        return true;
    }

    // Carries out one record: resolve the operands, execute, apply the kill test, then store by
    // destination kind. All operands are copied before anything is stored, so a record may
    // overwrite a register it reads.
    bool Step(const SHADER_IR_RECORD& rec) {
        const uint32_t w0 = rec.Instr.Word0, w1 = rec.Instr.Word1, w2 = rec.Instr.Word2;
        const uint32_t op = Field(w2, 27, 5);
        if (op == 29) // removed by the optimiser: not part of the program
            return true;
        // The selects are needed as constants for operands that name no register; their positions
        // must match those used in Execute.
        const uint32_t sel[3] = {Field(w1, 0, 7), Field(w1, 17, 7), Field(w2, 2, 7)};
        Vec4 reg[3];
        // Flag bits 0x10, 0x20 and 0x40 say whether operands 0, 1 and 2 name a register.
        for (uint32_t k = 0; k < 3; ++k)
            if (!Register(rec.Src[k].Kind, rec.Src[k].Number, sel[k], (rec.Flags & (0x10u << k)) != 0, &reg[k]))
                return false;
        float r[4];
        if (!Execute(rec, reg, r))
            return false;
        // The mask counts channels in B, G, R, A order, so bit 0 stands for z and bit 2 for x.
        const uint32_t mask = Field(w0, 9, 4);
        // Execute reports every channel, hence the test against the record's mask: a negative
        // value in an unwritten channel must not kill. The store below still takes place.
        if (Field(w0, 14, 1) != 0) // the kill move: a negative written channel discards the pixel
            for (uint32_t ch = 0; ch < 4; ++ch)
                if (((mask >> ch) & 1) != 0 && r[ch] < 0)
                    out->Killed = true;
        Vec4* target = nullptr;
        switch (rec.DstKind) {
            case 0:
                if (rec.DstNumber >= 64)
                    return Fail("temporary");
                target = &out->Temp[rec.DstNumber];
                break;
            case 8:
                if (rec.DstNumber >= 4)
                    return Fail("colour output");
                target = &out->Color[rec.DstNumber];
                break;
            // Channel 2 is red, the x component, which matches the reference taking depth from its
            // first component. Without that mask bit the depth keeps its earlier value.
            case 9:
                if (mask & 4)
                    out->Depth = r[2];
                return true;
            case 33: {
                if (rec.DstNumber >= PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS)
                    return Fail("fetch slot");
                // Back from channel order to x, y, z, w. The record's mask is left out on purpose
                // of the slot's needs: sampling takes the complete coordinate.
                const Vec4 coordinate = {r[2], r[1], r[0], r[3]};
                // A pass-through slot keeps the value; any other samples its texture there.
                if (Field(w0, 6, 1) != 0 || !SlotInUse(rec.DstNumber))
                    fetched[rec.DstNumber] = coordinate;
                else
                    fetched[rec.DstNumber] = SampleAt(rec.DstNumber, coordinate);
                // From here on operands that read this slot get the stored value instead of the
                // texture unit's fetch.
                hasFetched[rec.DstNumber] = true;
                return true;
            }
            case 36:
                if (rec.DstNumber >= 40)
                    return Fail("driver texture register");
                target = &out->DriverTexture[rec.DstNumber];
                // Makes later reads return the register instead of the slot's coordinate, even if
                // the mask covers only some components.
                out->DriverTextureWritten[rec.DstNumber] = true;
                break;
            default:
                return Fail("destination kind " + std::to_string(rec.DstKind));
        }
        // Unmasked components keep their earlier value. A mask of 4 stores r[2] into x and, for a
        // colour output, sets bit 0 of ColorMask, so that this mask uses the same component order
        // as the reference's.
        for (uint32_t ch = 0; ch < 4; ++ch) {
            if (((mask >> ch) & 1) == 0)
                continue;
            (*target)[kComponentOfChannel[ch]] = r[ch];
            if (rec.DstKind == 8)
                out->ColorMask[rec.DstNumber] |= static_cast<uint8_t>(1u << kComponentOfChannel[ch]);
        }
        return true;
    }
};

} // namespace

// Runs the token stream and copies the final state out. On failure out is left as it was and only
// the message is set. The reference has 32 temporaries, so the higher entries of out stay at their
// defaults.
bool RunPsReference(const std::vector<uint32_t>& tokens, const Inputs& in, Outputs* out, std::string* error) {
    RefRun run{in, {}, 0, error};
    if (!run.Run(tokens))
        return false;
    *out = Outputs{};
    for (uint32_t k = 0; k < 32; ++k)
        out->Temp[k] = run.m.R[k];
    for (uint32_t k = 0; k < 4; ++k) {
        out->Color[k] = run.m.Color[k];
        out->ColorMask[k] = run.m.ColorMask[k];
    }
    out->Depth = run.m.Depth;
    out->Killed = run.m.Killed;
    return true;
}

// Runs the records in order and stops at the first that fails, leaving in out whatever was
// computed up to then. Without slots, texture reads of kind 3 give plain input coordinates. The
// selector words matter only together with slots. A count of 0 succeeds with cleared outputs.
bool RunPsRecords(const SHADER_IR_RECORD* records, uint32_t count, const Inputs& in, Outputs* out, std::string* error,
                  const PS_TEX_SLOT* slots, const uint32_t* slotSwizzles) {
    *out = Outputs{};
    RecordRun run{in, out, error};
    run.slots = slots;
    run.slotSwizzles = slotSwizzles;
    for (uint32_t k = 0; k < count; ++k)
        if (!run.Step(records[k]))
            return false;
    return true;
}

} // namespace orx_test::psi
