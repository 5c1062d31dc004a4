// What assembled fragment programs compute: seeded random straight-line programs (every opcode the pixel
// compiler takes, "_SAT" forms, swizzles, negation, SWZ with 0, 1 and signs, texture reads on a 4 x 4
// fixture texture, KIL) are assembled with the real register assignment, their stream reaches the pixel
// compiler through its create slot (18) and must compile, and the stream run on the ps_2_0 reference
// interpreter gives what a test-side interpreter of the instruction definitions gives on random inputs.
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "tests/UserModeDX/shader/ps_fixture.h"
#include "tests/UserModeDX/shader/ps_interpreters.h"

namespace orx_test {
namespace {

using psi::Vec4;

// What the create slot received, then the real compile.
std::vector<uint32_t>& SlotTokens() {
    // One list for the whole process: RecordAndCompile fills it, and the tests clear it before
    // assembling, so whatever it holds came from the latest program. Left empty, it shows that the
    // create slot was not called.
    static std::vector<uint32_t> tokens;
    return tokens;
}

// Stands in the create slot. It copies the stream before compiling, so the tests can run it after
// the assembler is done with its own buffer, and it passes on the compiler's result, so a refusal
// reaches the assembler unchanged. ByteSize counts bytes, hence the division by 4.
uint32_t RecordAndCompile(HAL_CONTEXT* hal, void* args) {
    const auto* create = static_cast<const SHADER_CREATE_ARGS*>(args);
    SlotTokens().assign(create->Tokens, create->Tokens + create->ByteSize / 4);
    return CompilePixelShader(hal, args);
}

// ---- the test-side instruction definitions
enum class KIND { Vector, Scalar, Pow, Binary, Tri, Swz, Tex, Kil };

// The kind selects the operand pattern and the evaluation branch in Generator::Instruction; inside
// a branch the name decides the arithmetic.
struct OP {
    const char* name;
    KIND kind;
};

// An entry added here needs its own arithmetic in Instruction. A Binary name that is not matched
// there is computed as SUB, a Tri name as MAD and a Vector name as MOV.
const OP kOps[] = {
    {"ABS", KIND::Vector}, {"FLR", KIND::Vector}, {"FRC", KIND::Vector}, {"MOV", KIND::Vector}, {"COS", KIND::Scalar},
    {"EX2", KIND::Scalar}, {"LG2", KIND::Scalar}, {"RCP", KIND::Scalar}, {"RSQ", KIND::Scalar}, {"SIN", KIND::Scalar},
    {"SCS", KIND::Scalar}, {"POW", KIND::Pow},    {"ADD", KIND::Binary}, {"DP3", KIND::Binary}, {"DP4", KIND::Binary},
    {"DPH", KIND::Binary}, {"MAX", KIND::Binary}, {"MIN", KIND::Binary}, {"MUL", KIND::Binary}, {"SGE", KIND::Binary},
    {"SLT", KIND::Binary}, {"SUB", KIND::Binary}, {"CMP", KIND::Tri},    {"LRP", KIND::Tri},    {"MAD", KIND::Tri},
    {"SWZ", KIND::Swz},    {"TEX", KIND::Tex},    {"TXP", KIND::Tex},    {"TXB", KIND::Tex},    {"KIL", KIND::Kil},
};

// The program text declares R0 to R4 by hand, and Make fills each of these temporaries from the
// texture coordinate of the same index, so a change here has to be carried into both.
constexpr uint32_t kTemps = 4;    // R0 to R3, written freely
// The index follows directly after the free temporaries, which is why MACHINE holds kTemps + 1
// registers. Destinations are picked below kTemps, so no generated instruction overwrites it.
constexpr uint32_t kPositive = 4; // R4 holds positive values and is only read (LG2, POW, RSQ)

// One operand, used twice: Text prints it and Value evaluates it. Evaluation applies the swizzle
// whatever `letters` says, so an operand printed without letters has to keep the identity swizzle
// or text and value drift apart.
struct SOURCE {
    uint32_t kind = 0; // 0 temporary, 1 colour, 2 texture coordinate, 3 inline constant, 4 array element
    uint32_t index = 0;
    Vec4 constant{};
    uint32_t swizzle[4] = {0, 1, 2, 3};
    uint32_t letters = 0; // 0 none, 1 one letter, 4 four letters
    bool negate = false;
};

// The expected state, advanced in step with the text. Once `killed` is set, the tests no longer
// compare the colour.
struct MACHINE {
    Vec4 r[kTemps + 1]{};
    Vec4 color{};
    bool killed = false;
};

struct PROGRAM {
    std::string text;
    uint32_t colorMask = 0;
    uint32_t constants = 0;        // registers the stream defines
    uint32_t movedCoordinates = 0; // texture reads at a constant or a colour
};

// Writes a program and computes its result in the same pass, from the same random picks. It keeps
// a reference to the inputs and a view of the opcode table, so both must outlive it.
class Generator {
public:
    // A seed gives the same program only with the same inputs, since a KIL that takes effect ends
    // the instruction list early.
    Generator(uint32_t seed, const psi::Inputs& in, std::span<const OP> ops = kOps)
        : random_(seed), in_(in), ops_(ops) {}

    // Multiples of 1/8 from -2 to 2, which a float holds exactly. The cast to signed comes before
    // the subtraction because an unsigned remainder below 16 would wrap.
    float Value() { return static_cast<float>(static_cast<int32_t>(random_() % 33) - 16) / 8.0f; }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    // A program and the result the instruction definitions give; false when a form is not wanted.
    PROGRAM Make(MACHINE* m) {
        PROGRAM p;
        p.text = "!!ARBfp1.0\nPARAM p[] = {";
        for (uint32_t k = 0; k < 4; ++k) {
            // The elements are kept so that Raw can read back what the text declares for p[].
            for (uint32_t c = 0; c < 4; ++c)
                array_[k][c] = Value();
            p.text += (k != 0 ? ", " : "") + Vector(array_[k]);
        }
        p.text += "};\nTEMP R0, R1, R2, R3, R4;\n";
        p.constants = 4;
        // Each temporary is set before the random part, so no instruction reads an undefined
        // register and the results depend on the inputs from the start.
        for (uint32_t k = 0; k < kTemps; ++k) {
            p.text += "MOV R" + std::to_string(k) + ", fragment.texcoord[" + std::to_string(k) + "];\n";
            m->r[k] = in_.T[k];
        }
        // Kept above zero in all four components, so LG2, RSQ and POW have a defined result
        // whichever letter is picked.
        const Vec4 positive = {0.5f, 1.5f, 2.25f, 3.75f};
        p.text += "MOV R4, " + Vector(positive) + ";\n";
        ++p.constants;
        m->r[kPositive] = positive;
        // Three to eight instructions. Five constants are counted by now and an instruction adds
        // at most three, so the count reaches 5 + 8 * 3 = 29 at most, within the 30 the tests
        // accept. Raising the number of instructions can push programs over that limit, and the
        // tests then skip them.
        const uint32_t count = 3 + Pick(6);
        for (uint32_t n = 0; n < count && !m->killed; ++n)
            Instruction(&p, m);
        // The colour: whole or in part.
        const uint32_t from = Pick(kTemps);
        // Half the programs write all channels; the others draw 1 to 15. Zero is kept out because
        // MaskText would print a lone dot for it.
        const uint32_t mask = Pick(2) != 0 ? 15 : 1 + Pick(15);
        p.text += "MOV result.color" + MaskText(mask) + ", R" + std::to_string(from) + ";\nEND\n";
        // Channels outside the mask stay at zero here and are not compared, as colorMask goes to
        // the comparison with the program.
        for (uint32_t c = 0; c < 4; ++c)
            if ((mask >> c) & 1)
                m->color[c] = m->r[from][c];
        p.colorMask = mask;
        return p;
    }

private:
    // Nine significant digits identify any float, so the assembler can read back the very value
    // used for the expected result.
    static std::string Number(float x) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(x));
        return buffer;
    }
    static std::string Vector(const Vec4& v) {
        return "{" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + ", " + Number(v[3]) + "}";
    }
    // Bit 0 is x and bit 3 is w: mask 5 gives ".xz". The full mask is written as no suffix at all.
    static std::string MaskText(uint32_t mask) {
        if (mask == 15)
            return "";
        std::string out = ".";
        for (uint32_t c = 0; c < 4; ++c)
            if ((mask >> c) & 1)
                out += "xyzw"[c];
        return out;
    }

    // Out of ten picks, four give a temporary, one a colour, two a texture coordinate, one an
    // array element and two an inline constant. From 26 counted constants on, the last two fall
    // back to the array, which adds no register. An inline constant is counted here even when the
    // caller then replaces the operand.
    SOURCE Source(PROGRAM* p, uint32_t letters, bool allowConstant = true) {
        SOURCE s;
        const uint32_t pick = Pick(allowConstant ? 10 : 8);
        if (pick < 4) {
            s.kind = 0;
            s.index = Pick(kTemps);
        } else if (pick < 5) {
            s.kind = 1;
            s.index = Pick(2);
        } else if (pick < 7) {
            s.kind = 2;
            s.index = Pick(4);
        } else if (pick < 8 || p->constants >= 26) {
            s.kind = 4;
            s.index = Pick(4);
        } else {
            s.kind = 3;
            for (float& x : s.constant)
                x = Value();
            ++p->constants;
        }
        s.letters = letters;
        // All four components get the same letter, so a scalar instruction can take component 0 of
        // the value and be right for any letter.
        if (letters == 1) {
            const uint32_t c = Pick(4);
            for (uint32_t& x : s.swizzle)
                x = c;
        } else if (letters == 4 && Pick(2) != 0) {
            for (uint32_t& x : s.swizzle)
                x = Pick(4);
        } else {
            // Nothing will be printed after the operand, and the swizzle is still the identity
            // from its initialiser, so text and value agree.
            s.letters = 0;
        }
        s.negate = Pick(3) == 0;
        return s;
    }

    // The case numbers must stay in step with Raw, which reads the value of the register named
    // here. With `sign` false the minus is left out, for SWZ, which has a sign for each component
    // instead.
    std::string Text(const SOURCE& s, bool sign = true) {
        std::string t = s.negate && sign ? "-" : "";
        switch (s.kind) {
            case 0:
                t += "R" + std::to_string(s.index);
                break;
            case 1:
                t += s.index == 0 ? "fragment.color" : "fragment.color.secondary";
                break;
            case 2:
                t += "fragment.texcoord[" + std::to_string(s.index) + "]";
                break;
            case 3:
                t += Vector(s.constant);
                break;
            default:
                t += "p[" + std::to_string(s.index) + "]";
                break;
        }
        if (s.letters == 1)
            t += std::string(".") + "xyzw"[s.swizzle[0]];
        else if (s.letters == 4)
            for (uint32_t c = 0; c < 4; ++c)
                t += std::string(c == 0 ? "." : "") + "xyzw"[s.swizzle[c]];
        return t;
    }

    // The register before swizzle and sign. SWZ needs this form because it picks components and
    // signs by itself.
    Vec4 Raw(const SOURCE& s, const MACHINE& m) const {
        switch (s.kind) {
            case 0:
                return m.r[s.index];
            case 1:
                return in_.V[s.index];
            case 2:
                return in_.T[s.index];
            case 3:
                return s.constant;
            default:
                return array_[s.index];
        }
    }

    // The swizzle comes first and the sign then applies to every component: raw (1, 2, 3, 4) read
    // as -wzyx gives (-4, -3, -2, -1).
    Vec4 Value(const SOURCE& s, const MACHINE& m, bool sign = true) const {
        const Vec4 raw = Raw(s, m);
        Vec4 v{};
        for (uint32_t c = 0; c < 4; ++c)
            v[c] = s.negate && sign ? -raw[s.swizzle[c]] : raw[s.swizzle[c]];
        return v;
    }

    // A NaN fails both comparisons and passes through unchanged.
    static float Saturate(float x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

    // Picks the opcode and operands, appends the line, computes the result from the state before
    // the instruction and only then writes it through the mask. The late write lets a destination
    // also be a source: ADD R0, R0.yxzw, R1 reads the old R0 in every component.
    void Instruction(PROGRAM* p, MACHINE* m) {
        const OP& op = ops_[Pick(static_cast<uint32_t>(ops_.size()))];
        // KIL has neither a destination nor a saturated form.
        const bool saturate = op.kind != KIND::Kil && Pick(3) == 0;
        const uint32_t dst = Pick(kTemps);
        uint32_t mask = Pick(2) != 0 ? 15 : 1 + Pick(15);
        const std::string name = std::string(op.name) + (saturate ? "_SAT" : "");
        // SCS defines only x and y, so its mask is limited to 1 to 3 (x, y or both). The zeros in
        // z and w of its result are therefore never stored.
        if (op.name == std::string("SCS"))
            mask = 1 + Pick(3);
        const std::string dstText = "R" + std::to_string(dst) + MaskText(mask);
        Vec4 result{};
        switch (op.kind) {
            case KIND::Vector: {
                const SOURCE a = Source(p, 4);
                p->text += name + " " + dstText + ", " + Text(a) + ";\n";
                const Vec4 x = Value(a, *m);
                // The letters tell the four names apart: A is ABS, a second letter L is FLR, a
                // second letter R is FRC, and MOV is left. FRC subtracts the floor, so -0.25 gives
                // -0.25 - (-1) = 0.75.
                for (uint32_t c = 0; c < 4; ++c)
                    result[c] = op.name[0] == 'A'   ? std::fabs(x[c])
                                : op.name[1] == 'L' ? std::floor(x[c])
                                : op.name[1] == 'R' ? x[c] - std::floor(x[c])
                                                    : x[c];
                break;
            }
            case KIND::Scalar: {
                const std::string n = op.name;
                SOURCE a = Source(p, 1);
                if (n == "LG2" || n == "RSQ") { // a positive operand: R4
                    // Only register and sign are replaced. The letter picked by Source stays, so
                    // the operand is one of 0.5, 1.5, 2.25 and 3.75.
                    a.kind = 0;
                    a.index = kPositive;
                    a.negate = false;
                }
                p->text += name + " " + dstText + ", " + Text(a) + ";\n";
                // The ps_2_0 sincos instruction takes two constant registers besides its operand,
                // so they count towards the program's total.
                if (n == "SIN" || n == "COS" || n == "SCS")
                    p->constants += 2;
                // RCP may meet a zero here and give an infinity. Both comparers match infinities
                // by their bits, so the sign of that zero matters.
                const float x = Value(a, *m)[0];
                float r = 0;
                if (n == "COS")
                    r = std::cos(x);
                else if (n == "EX2")
                    r = std::exp2(x);
                else if (n == "LG2")
                    r = std::log2(x);
                else if (n == "RCP")
                    r = 1.0f / x;
                else if (n == "RSQ")
                    r = 1.0f / std::sqrt(std::fabs(x));
                else if (n == "SIN")
                    r = std::sin(x);
                result = {r, r, r, r};
                if (n == "SCS")
                    result = {std::cos(x), std::sin(x), 0, 0};
                break;
            }
            case KIND::Pow: {
                SOURCE a = Source(p, 1);
                // The base is forced to R4, since a negative base with a fractional exponent has
                // no real result. The exponent stays free and may be negative.
                a.kind = 0;
                a.index = kPositive;
                a.negate = false;
                const SOURCE b = Source(p, 1);
                p->text += name + " " + dstText + ", " + Text(a) + ", " + Text(b) + ";\n";
                const float r = std::pow(Value(a, *m)[0], Value(b, *m)[0]);
                result = {r, r, r, r};
                break;
            }
            case KIND::Binary: {
                const SOURCE a = Source(p, 4);
                const SOURCE b = Source(p, 4);
                p->text += name + " " + dstText + ", " + Text(a) + ", " + Text(b) + ";\n";
                const Vec4 x = Value(a, *m);
                const Vec4 y = Value(b, *m);
                const std::string n = op.name;
                // Summed from x to z, with DP4 adding the w product last and DPH adding only y[3],
                // as if x[3] were 1. The token path is compared bit for bit, so another order of
                // additions could fail on the last bit.
                const float d3 = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
                // Equal operands give 1 for SGE and 0 for SLT. The closing else is SUB, the one
                // name of this kind that is not tested for.
                for (uint32_t c = 0; c < 4; ++c) {
                    if (n == "ADD")
                        result[c] = x[c] + y[c];
                    else if (n == "DP3")
                        result[c] = d3;
                    else if (n == "DP4")
                        result[c] = d3 + x[3] * y[3];
                    else if (n == "DPH")
                        result[c] = d3 + y[3];
                    else if (n == "MAX")
                        result[c] = x[c] >= y[c] ? x[c] : y[c];
                    else if (n == "MIN")
                        result[c] = x[c] < y[c] ? x[c] : y[c];
                    else if (n == "MUL")
                        result[c] = x[c] * y[c];
                    else if (n == "SGE")
                        result[c] = x[c] >= y[c] ? 1.0f : 0.0f;
                    else if (n == "SLT")
                        result[c] = x[c] < y[c] ? 1.0f : 0.0f;
                    else
                        result[c] = x[c] - y[c];
                }
                break;
            }
            case KIND::Tri: {
                const SOURCE a = Source(p, 4);
                const SOURCE b = Source(p, 4);
                const SOURCE c3 = Source(p, 4);
                p->text += name + " " + dstText + ", " + Text(a) + ", " + Text(b) + ", " + Text(c3) + ";\n";
                const Vec4 x = Value(a, *m), y = Value(b, *m), z = Value(c3, *m);
                const std::string n = op.name;
                // CMP takes the second operand only below zero, so zero and negative zero both
                // select the third. LRP is spelled as two products and a sum; the shorter z + x *
                // (y - z) rounds differently and could break the bitwise comparison.
                for (uint32_t c = 0; c < 4; ++c)
                    result[c] = n == "CMP"   ? (x[c] < 0 ? y[c] : z[c])
                                : n == "LRP" ? x[c] * y[c] + (1.0f - x[c]) * z[c]
                                             : x[c] * y[c] + z[c];
                break;
            }
            case KIND::Swz: {
                SOURCE a = Source(p, 0);
                // The signs of a SWZ belong to its components, so the operand itself has none, and
                // Source is called without letters for the same reason.
                a.negate = false;
                const Vec4 raw = Raw(a, *m);
                std::string ext;
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t pick = Pick(6);
                    const bool neg = Pick(2) != 0;
                    // A positive component is printed with or without its optional plus, so both
                    // spellings get assembled.
                    ext += std::string(", ") + (neg ? "-" : (Pick(2) != 0 ? "+" : ""));
                    float v = 0;
                    if (pick < 4) {
                        ext += "xyzw"[pick];
                        v = raw[pick];
                    } else {
                        ext += pick == 4 ? "0" : "1";
                        v = pick == 4 ? 0.0f : 1.0f;
                    }
                    // A minus on the constant 0 gives negative zero. SameBits tells it from zero,
                    // while Near accepts either.
                    result[c] = neg ? -v : v;
                }
                p->text += name + " " + dstText + ", " + Text(a, false) + ext + ";\n";
                break;
            }
            case KIND::Tex: {
                // A temporary or a texture coordinate is read whole, as ps_2_0 texture reads take it; a
                // constant or a colour, with any swizzle and negation, reaches the read through a move.
                SOURCE a = Source(p, 4);
                if (a.kind == 0 || a.kind == 2) {
                    // Letters, swizzle and sign are reset together; leaving the swizzle would make
                    // the expected coordinate differ from the printed operand.
                    a.letters = 0;
                    for (uint32_t c = 0; c < 4; ++c)
                        a.swizzle[c] = c;
                    a.negate = false;
                } else {
                    // Counted so that the token path's test can require that enough of these reads
                    // occurred.
                    ++p->movedCoordinates;
                }
                const uint32_t unit = Pick(2);
                p->text += name + " " + dstText + ", " + Text(a) + ", texture[" + std::to_string(unit) + "], 2D;\n";
                Vec4 coord = Value(a, *m);
                // Only TXP divides: (1, 0.5, 0, 2) samples at (0.5, 0.25). A temporary may hold w
                // = 0, and the coordinate is then used undivided. TXB is evaluated like TEX, as
                // only x and y go to the sampler.
                if (op.name[1] == 'X' && op.name[2] == 'P' && coord[3] != 0.0f) {
                    coord[0] /= coord[3];
                    coord[1] /= coord[3];
                }
                result = psi::Sample(in_.Tex[unit], coord[0], coord[1]);
                break;
            }
            case KIND::Kil: {
                const SOURCE a = Source(p, 1);
                p->text += "KIL " + Text(a) + ";\n";
                // Strictly below zero: neither zero nor NaN kills. The return skips the register
                // write, as KIL has no destination.
                if (Value(a, *m)[0] < 0)
                    m->killed = true;
                return;
            }
        }
        // Saturation applies to the finished result, and components outside the mask keep their
        // former value.
        for (uint32_t c = 0; c < 4; ++c)
            if ((mask >> c) & 1)
                m->r[dst][c] = saturate ? Saturate(result[c]) : result[c];
    }

    // Every choice draws from this one sequence, so adding, removing or moving a single Pick
    // changes all later picks of every seed, and with them the totals the tests check at their
    // end.
    std::mt19937 random_;
    const psi::Inputs& in_;
    std::span<const OP> ops_;
    Vec4 array_[4]{};
};

// Stricter than ==, because 0 and -0 differ, yet two NaNs match whatever their payload. Infinities
// match when their signs do.
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Whether the run killed the pixel as the definitions say, and each written colour component compared by `same`;
// true when the pixel was killed.
template <typename Same>
bool KilledOrColourMatches(const psi::Outputs& out, const MACHINE& expected, uint32_t colorMask, Same same) {
    // A mismatch is recorded without stopping. What follows goes by the expected state, so colours
    // are still compared when only the run killed the pixel.
    EXPECT_EQ(out.Killed, expected.killed);
    if (expected.killed)
        return true;
    for (uint32_t c = 0; c < 4; ++c) {
        if ((colorMask >> c) & 1) {
            EXPECT_TRUE(same(out.Color[0][c], expected.color[c]))
                << "component " << c << ": " << out.Color[0][c] << " against " << expected.color[c];
        }
    }
    return false;
}

// Twelve bytes hold the eight digits, the space and the terminator.
std::string Hex(const std::vector<uint32_t>& words) {
    std::string out;
    char buffer[12];
    for (uint32_t w : words) {
        std::snprintf(buffer, sizeof buffer, "%08X ", w);
        out += buffer;
    }
    return out;
}

class PsProgramTextTest : public PixelTest {
protected:
    void SetUp() override {
        PixelTest::SetUp();
        // Set after the base SetUp, so that nothing done there can replace the recording function.
        ops_.pfnCreatePixelShader = RecordAndCompile;
    }

    uint32_t Assemble(const std::string& text, int32_t handle) {
        // The request points into the characters, so they are kept in a member, which holds them
        // until the next call. The text is passed with its length and needs no terminator.
        text_ = text;
        ASM_PROGRAM_REQUEST r{};
        r.handle = handle;
        r.text = reinterpret_cast<const uint8_t*>(text_.data());
        r.textLength = static_cast<uint32_t>(text_.size());
        r.errorBuffer = error_;
        r.errorBufferSize = sizeof error_;
        r.bindings = bindings_;
        r.declWords = declWords_;
        r.textureUnitWords = unitWords_;
        const uint32_t result = AssembleFragmentProgramText(&hal_, &r);
        // Kept for the failure messages of the tests, together with the text in error_.
        code_ = r.errorCode;
        return result;
    }

    // Runs the compiled records of `handle` on the record interpreter, with the literal constants of the compile's
    // DEF store loaded into `in` first, as a draw uploads them.
    void RunWithDefinedConstants(int32_t handle, const PS_COMPILE_STATE* state, psi::Inputs* in, psi::Outputs* out) {
        // Only registers the compile marked as defined are overwritten; the others keep what the
        // caller put into `in`.
        for (uint32_t n = 0; n < 32; ++n)
            if ((state->ConstKind[n] & PS_CONST_DEFINED) != 0)
                for (uint32_t c = 0; c < 4; ++c)
                    in->C[n][c] = state->ConstValues[n][c];
        std::string error;
        // A fatal assertion leaves only this helper, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE. The records are looked up by handle, so this has to run before
        // the shader is released.
        ASSERT_TRUE(psi::RunPsRecords(Records(handle), RecordCount(handle), *in, out, &error, state->TexSlots))
            << error;
    }

    std::string text_;
    char error_[512]{};
    int32_t code_ = 0;
    ASM_PARAM_BINDING bindings_[512]{};
    uint32_t declWords_[64]{};
    uint32_t unitWords_[64]{};
};

TEST_F(PsProgramTextTest, RandomProgramsComputeTheInstructionDefinitions) {
    std::mt19937 inputs(1998);
    // Multiples of 1/16 from -2 to 2, exact in a float.
    auto value = [&] { return static_cast<float>(static_cast<int32_t>(inputs() % 65) - 32) / 16.0f; };
    uint32_t compared = 0, killed = 0, moved = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        psi::Inputs in{};
        for (Vec4& v : in.V)
            for (float& x : v)
                x = value();
        for (Vec4& t : in.T) {
            for (float& x : t)
                x = value();
            // One of 0.5, 1, 1.5 and 2, so a TXP on a coordinate never divides by zero.
            t[3] = 0.5f + static_cast<float>(inputs() % 4) * 0.5f;
        }
        for (psi::Texture& tex : in.Tex)
            for (auto& row : tex.Texel)
                for (Vec4& texel : row)
                    for (float& x : texel)
                        x = static_cast<float>(inputs() % 256) / 255.0f;
        MACHINE expected{};
        Generator generator(seed, in);
        const PROGRAM program = generator.Make(&expected);
        SCOPED_TRACE(program.text);
        if (program.constants > 30)
            continue;
        // Without this, a program whose stream never reached the slot would be judged by the
        // tokens of the one before it.
        SlotTokens().clear();
        // Handles run from 1 to 30 and come round again, which works because each pass deletes its
        // shader.
        const int32_t handle = static_cast<int32_t>(1 + seed % 30);
        ASSERT_EQ(Assemble(program.text, handle), ASM_RESULT_OK)
            << code_ << " " << error_ << " tokens " << Hex(SlotTokens());
        ASSERT_NE(PsState(handle), nullptr) << "the compiler refused the stream";
        moved += program.movedCoordinates;
        // The delete entry takes a pointer to the handle, hence a copy that is not const.
        int32_t release = handle;
        EXPECT_EQ(DeletePixelShader(&hal_, &release), 0u);
        psi::Outputs out{};
        std::string error;
        // The shader is already deleted here; the run needs only the recorded copy of its stream.
        ASSERT_TRUE(psi::RunPsReference(SlotTokens(), in, &out, &error)) << error;
        if (KilledOrColourMatches(out, expected, program.colorMask, SameBits)) {
            ++killed;
            continue;
        }
        ++compared;
    }
    // These floors keep the test from passing on nothing: a change in the generator that kills or
    // skips most programs, or stops reading textures at constants and colours, fails here.
    EXPECT_GT(compared, 150u);
    EXPECT_GT(killed, 5u);
    EXPECT_GT(moved, 30u);
}

// The tree path: the assembler hands its program tree to the compiler (slot 30) instead of a token stream; the
// records the compiler makes from it run on the test-side record interpreter with the compile's fetch slots and
// give what the instruction definitions give. The interpreter has no sine or cosine, so those forms are left to
// the token path's test. A SWZ of a texture coordinate that the program also samples must read the coordinate,
// not the texel. Colour inputs lie in [0, 1], as interpolated colours do; TXP is left out as the interpreter has
// no projected front slots.
const OP kTreeOps[] = {
    {"ABS", KIND::Vector}, {"FLR", KIND::Vector}, {"FRC", KIND::Vector}, {"MOV", KIND::Vector}, {"EX2", KIND::Scalar},
    {"LG2", KIND::Scalar}, {"RCP", KIND::Scalar}, {"RSQ", KIND::Scalar}, {"POW", KIND::Pow},    {"ADD", KIND::Binary},
    {"DP3", KIND::Binary}, {"DP4", KIND::Binary}, {"DPH", KIND::Binary}, {"MAX", KIND::Binary}, {"MIN", KIND::Binary},
    {"MUL", KIND::Binary}, {"SGE", KIND::Binary}, {"SLT", KIND::Binary}, {"SUB", KIND::Binary}, {"CMP", KIND::Tri},
    {"LRP", KIND::Tri},    {"MAD", KIND::Tri},    {"SWZ", KIND::Swz},    {"KIL", KIND::Kil},    {"TEX", KIND::Tex},
};

// Whether a SWZ line reads a texture coordinate in a program that also samples a texture: the case in which a
// read of the texture register would give a texel instead of the coordinate.
bool SwizzlesACoordinateBesideATexture(const std::string& text) {
    // The leading newline ties the match to the start of an instruction line, and TEX_SAT is found
    // as well.
    if (text.find("\nTEX") == std::string::npos)
        return false;
    // Each step cuts out one SWZ line. The search for its end starts one past `at`, because `at`
    // is itself the newline before the line.
    for (size_t at = text.find("\nSWZ"); at != std::string::npos; at = text.find("\nSWZ", at + 1))
        if (text.substr(at, text.find('\n', at + 1) - at).find("fragment.texcoord") != std::string::npos)
            return true;
    return false;
}

// Selects the tree path for one test and the token path again after it.
struct TreePath {
    // The destructor also runs when an ASSERT leaves the test early, so later tests find the token
    // path selected. It writes 1 rather than the former value, so a nested use would end the outer
    // one's selection.
    TreePath() { AsmTokenPath = 0; }
    ~TreePath() { AsmTokenPath = 1; }
};

// The tolerance is absolute up to a magnitude of 1 and relative above it: 0.01 may be off by
// 0.0001, 50 by 0.005. A NaN from the run against a finite expectation fails, as the comparison is
// then false.
bool Near(float native, float expected) {
    if (std::isnan(expected) || std::isinf(expected))
        return SameBits(native, expected);
    return std::fabs(native - expected) <= 1e-4f * std::fmax(1.0f, std::fabs(expected));
}

TEST_F(PsProgramTextTest, ProgramTreesCompileToRecordsThatComputeTheInstructionDefinitions) {
    TreePath tree;
    std::mt19937 inputs(2011);
    auto value = [&] { return static_cast<float>(static_cast<int32_t>(inputs() % 65) - 32) / 16.0f; };
    uint32_t compared = 0, killed = 0, textures = 0, swizzledCoordinates = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        psi::Inputs in{};
        for (Vec4& v : in.V)
            for (float& x : v)
                x = static_cast<float>(inputs() % 17) / 16.0f;
        for (Vec4& t : in.T)
            for (float& x : t)
                x = value();
        for (psi::Texture& tex : in.Tex)
            for (auto& row : tex.Texel)
                for (Vec4& texel : row)
                    for (float& x : texel)
                        x = static_cast<float>(inputs() % 256) / 255.0f;
        MACHINE expected{};
        Generator generator(seed, in, kTreeOps);
        const PROGRAM program = generator.Make(&expected);
        SCOPED_TRACE(program.text);
        if (program.constants > 30)
            continue;
        // Counted before the kill check, so killed programs are included.
        textures += program.text.find("TEX") != std::string::npos;
        swizzledCoordinates += SwizzlesACoordinateBesideATexture(program.text);
        SlotTokens().clear();
        const int32_t handle = static_cast<int32_t>(1 + seed % 30);
        ASSERT_EQ(Assemble(program.text, handle), ASM_RESULT_OK) << code_ << " " << error_;
        // The create slot records each stream it gets, so an empty list shows that the program
        // went through the tree.
        EXPECT_TRUE(SlotTokens().empty()) << "the token path ran";
        PS_COMPILE_STATE* state = PsState(handle);
        ASSERT_NE(state, nullptr) << "the compiler refused the tree";
        EXPECT_NE(state->Key->Flags & PS_KEY_FROM_TREE, 0u);
        // The literal constants reach the engine from the compile's DEF store, as a draw uploads them.
        psi::Outputs out{};
        // Writes the literal constants into `in`, which is harmless as the expected result was
        // computed earlier and the inputs are rebuilt for each seed.
        ASSERT_NO_FATAL_FAILURE(RunWithDefinedConstants(handle, state, &in, &out));
        int32_t release = handle;
        EXPECT_EQ(ReleaseAsmFragmentProgram(&hal_, &release), 0u);
        // The release has to drop the compile state too, so that the handle is free when it comes
        // round again.
        EXPECT_EQ(PsState(handle), nullptr);
        if (KilledOrColourMatches(out, expected, program.colorMask, Near)) {
            ++killed;
            continue;
        }
        ++compared;
    }
    EXPECT_GT(compared, 100u);
    EXPECT_GT(killed, 3u);
    EXPECT_GT(textures, 30u);
    EXPECT_GT(swizzledCoordinates, 0u);
}

// A SWZ reads the interpolated coordinate of a texture register, also when the program samples a texture with
// that coordinate: the extended swizzle of the coordinate (0.25, -0.5, 0.75, 1) by (y, -x, 1, -0) is
// (-0.5, -0.25, 1, 0), by the ARB_fragment_program definition, whatever the texel; on both the token and the
// tree path.
TEST_F(PsProgramTextTest, ASwizzleOfASampledCoordinateReadsTheCoordinate) {
    for (const bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree path" : "token path");
        TreePath path;
        // TreePath has just selected the tree, so the token pass sets the flag back. The
        // destructor leaves 1 in either case.
        if (!tree)
            AsmTokenPath = 1;
        psi::Inputs in{};
        in.T[0] = {0.25f, -0.5f, 0.75f, 1.0f};
        // Every texel is the same, so the position of the sample does not affect the outcome.
        for (auto& row : in.Tex[0].Texel)
            for (Vec4& texel : row)
                texel = {0.125f, 0.375f, 0.625f, 0.875f};
        // The sum exposes a wrong read. With this texel the right result is (-0.375, 0.125, 1.625,
        // 0.875); a SWZ that read the texel would give 0.5 and 0.25 in x and y.
        const std::string text = "!!ARBfp1.0\nTEMP R0, R1;\nTEX R0, fragment.texcoord[0], texture[0], 2D;\n"
                                 "SWZ R1, fragment.texcoord[0], y, -x, 1, -0;\nADD result.color, R1, R0;\nEND\n";
        const int32_t handle = 5;
        ASSERT_EQ(Assemble(text, handle), ASM_RESULT_OK) << code_ << " " << error_;
        PS_COMPILE_STATE* state = PsState(handle);
        ASSERT_NE(state, nullptr);
        psi::Outputs out{};
        ASSERT_NO_FATAL_FAILURE(RunWithDefinedConstants(handle, state, &in, &out));
        const Vec4 texel = psi::Sample(in.Tex[0], 0.25f, -0.5f);
        const Vec4 swizzled = {-0.5f, -0.25f, 1.0f, 0.0f};
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(out.Color[0][c], swizzled[c] + texel[c]) << "component " << c;
        int32_t release = handle;
        // Each path has its own release entry, and the choice must match the way the shader was
        // made.
        EXPECT_EQ(tree ? ReleaseAsmFragmentProgram(&hal_, &release) : DeletePixelShader(&hal_, &release), 0u);
    }
}

// LIT and DST compute the ARB_fragment_program definitions, on the token and the tree path: LIT gives
// (1, max(x, 0), x > 0 ? max(y, 0) ^ clamp(w, -128, 128) : 0, 1), DST (1, a.y * b.y, a.z, b.w). The driver
// constants they read carry the values the draw would upload.
TEST_F(PsProgramTextTest, LitAndDstComputeTheirDefinitions) {
    const auto lit = [](const Vec4& v) {
        const float x = std::fmax(v[0], 0.0f), y = std::fmax(v[1], 0.0f);
        const float w = std::fmin(std::fmax(v[3], -128.0f), 128.0f);
        return Vec4{1.0f, x, x > 0.0f ? std::pow(y, w) : 0.0f, 1.0f};
    };
    // Besides ordinary values these cover x negative and x zero, where z is 0; y negative, clamped
    // to 0; a negative exponent, where 0.5 ^ -3 = 8; and an exponent of 200, clamped to 128.
    const Vec4 colours[] = {{0.5f, 0.25f, 0.0f, 2.0f},  {-0.75f, 0.5f, 0.0f, 3.0f},  {0.0f, 0.5f, 0.0f, 1.0f},
                            {0.75f, -0.5f, 0.0f, 2.0f}, {0.25f, 0.5f, 0.0f, -3.0f},  {1.5f, 0.5f, 0.0f, 200.0f},
                            {0.5f, 1.5f, 0.0f, 0.5f},   {0.125f, 0.75f, 0.9f, 16.0f}};
    // For DST only y and w count: with the first colour the result is (1, 0.25 * -2, 0, 0.75) =
    // (1, -0.5, 0, 0.75).
    const Vec4 second = {0.375f, -2.0f, 0.625f, 0.75f};
    for (const bool tree : {false, true}) {
        for (const bool isLit : {true, false}) {
            for (const Vec4& colour : colours) {
                SCOPED_TRACE(testing::Message()
                             << (tree ? "tree path, " : "token path, ") << (isLit ? "LIT " : "DST ") << colour[0] << " "
                             << colour[1] << " " << colour[2] << " " << colour[3]);
                TreePath path;
                if (!tree)
                    AsmTokenPath = 1;
                psi::Inputs in{};
                in.V[0] = colour;
                in.T[0] = second;
                const std::string text =
                    isLit ? "!!ARBfp1.0\nLIT result.color, fragment.color;\nEND\n"
                          : "!!ARBfp1.0\nDST result.color, fragment.color, fragment.texcoord[0];\nEND\n";
                const int32_t handle = 6;
                ASSERT_EQ(Assemble(text, handle), ASM_RESULT_OK) << code_ << " " << error_;
                PS_COMPILE_STATE* state = PsState(handle);
                ASSERT_NE(state, nullptr) << "the compiler refused the program";
                // Computed from the compile state, so this follows the assembly, and stored at the
                // register offset by the constant's index before the records run.
                for (const uint32_t d : {PS_DCONST_LIT_BOUNDS, PS_DCONST_LIT_POWER}) {
                    float value[4];
                    ComputeDriverPixelConstant(&context_, state, d, value);
                    for (uint32_t c = 0; c < 4; ++c)
                        in.DriverConstant[PS_DRIVER_CONST_REGISTER + d][c] = value[c];
                }
                psi::Outputs out{};
                ASSERT_NO_FATAL_FAILURE(RunWithDefinedConstants(handle, state, &in, &out));
                const Vec4 expected = isLit ? lit(colour) : Vec4{1.0f, colour[1] * second[1], colour[2], second[3]};
                // The bound grows with the result: an expected 8 may be off by 0.0081, an expected
                // 0 by 0.0001.
                for (uint32_t c = 0; c < 4; ++c)
                    EXPECT_NEAR(out.Color[0][c], expected[c], 1e-4f + 1e-3f * std::fabs(expected[c]))
                        << "component " << c;
                int32_t release = handle;
                EXPECT_EQ(tree ? ReleaseAsmFragmentProgram(&hal_, &release) : DeletePixelShader(&hal_, &release), 0u);
            }
        }
    }
}

TEST_F(PsProgramTextTest, TheTreeSlotsTakeOnlyTheirOwnKindOfProgram) {
    TreePath tree;
    // No tree at all, then a vertex program's tree for the pixel slot and a fragment program's for the vertex
    // slot: 1 each, and no shader is made.
    int32_t handle = 3;
    // Nothing is being assembled at this point, so the slots find no tree to take.
    EXPECT_EQ(CreatePixelShaderFromAsm(&hal_, &handle), 1u);
    EXPECT_EQ(CreateVertexShaderFromAsm(&hal_, &handle), 1u);
    // Sits in the vertex slot but calls the pixel entry, so a vertex program's tree arrives where
    // a fragment program's is expected. The handle is taken from the request the assembler passes.
    auto crossed = [](HAL_CONTEXT* hal, void* record) {
        const auto* request = static_cast<const ASM_PROGRAM_REQUEST*>(record);
        return CreatePixelShaderFromAsm(hal, const_cast<int32_t*>(&request->handle));
    };
    // The plus turns the lambda into a plain function pointer, which it can become only because it
    // captures nothing; the cast needs that pointer.
    ops_.pfnCreateVertexShaderFromAsm = reinterpret_cast<void*>(+crossed);
    const std::string text = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
    ASM_PROGRAM_REQUEST r{};
    r.handle = handle;
    r.text = reinterpret_cast<const uint8_t*>(text.data());
    r.textLength = static_cast<uint32_t>(text.size());
    // The refusal by the pixel entry comes back as the assembler's own result.
    EXPECT_EQ(AssembleVertexProgramText(&hal_, &r), 1u);
    EXPECT_EQ(PsState(handle), nullptr);
    // The releases answer 0 whatever they are given.
    EXPECT_EQ(ReleasePixelShaderFromAsm(&hal_, &handle), 0u);
    EXPECT_EQ(ReleaseVertexShaderFromAsm(&hal_, &handle), 0u);
}

} // namespace
} // namespace orx_test
