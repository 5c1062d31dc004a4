// Vertex-program text through the whole path: seeded random straight-line programs are assembled, their
// token stream reaches the vertex compiler through its create slot (12) and must compile, and the stream run
// on the reference interpreter must compute what a test-side interpreter of the text language's instruction
// definitions computes over random inputs. Constant pooling, SUB as ADD, the source-conflict moves and the
// rewrite of negative relative offsets are checked by their effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"
#include "tests/UserModeDX/shader/vs_interpreters.h"

namespace orx_test::vs_program_text_test {
namespace {

using interp::Vec4;

// What the create slot received, then the real compile.
std::vector<uint32_t>& SlotTokens() {
    static std::vector<uint32_t> tokens;
    return tokens;
}

uint32_t RecordAndCompile(HAL_CONTEXT* hal, void* args) {
    const auto* create = static_cast<const SHADER_CREATE_ARGS*>(args);
    SlotTokens().assign(create->Tokens, create->Tokens + create->ByteSize / 4);
    return CompileVertexShader(hal, args);
}

// ---- the test-side instruction definitions of the text language
enum class VS_KIND { Vector, Scalar, Binary, Mad, Swz, Arl };

struct VS_OP {
    const char* name;
    VS_KIND kind;
    bool exact; // false: the result may differ from the reference by one unit in the last place
};

const VS_OP kOps[] = {
    {"ABS", VS_KIND::Vector, true},  {"FLR", VS_KIND::Vector, true},  {"FRC", VS_KIND::Vector, true},
    {"MOV", VS_KIND::Vector, true},  {"LIT", VS_KIND::Vector, false}, {"EX2", VS_KIND::Scalar, false},
    {"LG2", VS_KIND::Scalar, false}, {"RCP", VS_KIND::Scalar, false}, {"RSQ", VS_KIND::Scalar, false},
    {"POW", VS_KIND::Binary, false}, {"ADD", VS_KIND::Binary, true},  {"SUB", VS_KIND::Binary, true},
    {"MUL", VS_KIND::Binary, true},  {"DP3", VS_KIND::Binary, false}, {"DP4", VS_KIND::Binary, false},
    {"DPH", VS_KIND::Binary, false}, {"DST", VS_KIND::Binary, true},  {"MAX", VS_KIND::Binary, true},
    {"MIN", VS_KIND::Binary, true},  {"SGE", VS_KIND::Binary, true},  {"SLT", VS_KIND::Binary, true},
    {"XPD", VS_KIND::Binary, false}, {"MAD", VS_KIND::Mad, true},     {"SWZ", VS_KIND::Swz, true},
    {"ARL", VS_KIND::Arl, true},     {"EXP", VS_KIND::Scalar, false}, {"LOG", VS_KIND::Scalar, false},
};

constexpr uint32_t kTemps = 4;    // R0 to R3, written freely
constexpr uint32_t kPositive = 4; // R4 holds positive values and is only read (LG2, POW, RSQ, LIT)
constexpr uint32_t kAttribs = 5;  // vertex.attrib[0..4]: v0 to v4; attribute 4 feeds ARL
constexpr uint32_t kArray = 4;    // PARAM arr[4], read with and without A0
constexpr uint32_t kLiterals = 3; // PARAM k0..k2, single literal vectors

struct VS_SOURCE {
    uint32_t kind = 0; // 0 temporary, 1 attribute, 2 literal k, 3 array absolute, 4 array relative, 5 inline
    uint32_t index = 0;
    int32_t offset = 0; // relative: A0.x + offset
    Vec4 inline_{};
    uint32_t swizzle[4] = {0, 1, 2, 3};
    uint32_t letters = 0; // 0 none, 1 one letter, 4 four letters
    bool negate = false;
};

struct VS_MACHINE {
    Vec4 r[kTemps + 1]{};
    Vec4 v[kAttribs]{};
    Vec4 arr[kArray]{};
    Vec4 k[kLiterals]{};
    int32_t a0 = 0;
    bool a0Set = false;
    uint8_t inexact[kTemps]{}; // per temporary, components that an inexact instruction reached
};

float FloorF(float f) {
    return std::floor(f);
}

std::string Number(float f) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
    return buffer;
}

std::string VecText(const Vec4& v) {
    return "{" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + ", " + Number(v[3]) + "}";
}

class VsGenerator {
public:
    explicit VsGenerator(uint32_t seed) : random_(seed) {}

    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    // Values k/16 in [-2, 2]: sums and products of a few stay exact in float.
    float Value() { return static_cast<float>(static_cast<int32_t>(Pick(65)) - 32) / 16.0f; }
    float Positive() { return static_cast<float>(Pick(32) + 1) / 16.0f; }

    // Fills the machine's inputs and constants and writes the program text.
    std::string Make(VS_MACHINE* m) {
        for (Vec4& v : m->v)
            for (float& x : v)
                x = Value();
        m->v[4][0] = static_cast<float>(Pick(kArray)) + 0.25f * static_cast<float>(Pick(4)); // A0.x in 0..3
        for (Vec4& a : m->arr)
            for (float& x : a)
                x = Value();
        for (Vec4& k : m->k)
            for (float& x : k)
                x = Value();
        for (float& x : m->r[kPositive])
            x = Positive();
        text_ = "!!ARBvp1.0\nTEMP R0, R1, R2, R3, R4;\nADDRESS A0;\nPARAM arr[4] = { ";
        for (uint32_t k = 0; k < kArray; ++k)
            text_ += VecText(m->arr[k]) + (k + 1 < kArray ? ", " : " };\n");
        for (uint32_t k = 0; k < kLiterals; ++k)
            text_ += "PARAM k" + std::to_string(k) + " = " + VecText(m->k[k]) + ";\n";
        text_ += "MOV R4, " + VecText(m->r[kPositive]) + ";\n";
        for (uint32_t t = 0; t < kTemps; ++t) {
            text_ += "MOV R" + std::to_string(t) + ", vertex.attrib[" + std::to_string(t) + "];\n";
            m->r[t] = m->v[t];
        }
        const uint32_t count = 6 + Pick(10);
        for (uint32_t n = 0; n < count; ++n)
            Instruction(m);
        text_ += "MOV result.position, R0;\n";
        for (uint32_t t = 0; t < kTemps; ++t)
            text_ += "MOV result.texcoord[" + std::to_string(t) + "], R" + std::to_string(t) + ";\n";
        text_ += "END\n";
        return text_;
    }

private:
    VS_SOURCE Source(const VS_MACHINE& m, bool positiveOnly, bool scalar) {
        VS_SOURCE s;
        if (positiveOnly) {
            s.kind = 0;
            s.index = kPositive;
        } else {
            // Relative reads only once ARL has set A0.
            s.kind = Pick(m.a0Set ? 6 : 5);
            if (!m.a0Set && s.kind == 4)
                s.kind = 5;
            switch (s.kind) {
                case 0:
                    s.index = Pick(kTemps);
                    break;
                case 1:
                    s.index = Pick(kAttribs);
                    break;
                case 2:
                    s.index = Pick(kLiterals);
                    break;
                case 3:
                    s.index = Pick(kArray);
                    break;
                case 4: // every offset that stays inside the array, negative ones included
                    s.offset = static_cast<int32_t>(Pick(kArray)) - m.a0;
                    break;
                default:
                    s.kind = 5;
                    for (float& x : s.inline_)
                        x = Value();
                    break;
            }
            s.negate = Pick(3) == 0;
        }
        if (scalar) {
            s.letters = 1;
            s.swizzle[0] = Pick(4);
            s.swizzle[1] = s.swizzle[2] = s.swizzle[3] = s.swizzle[0];
        } else if (Pick(2) == 0) {
            s.letters = Pick(3) == 0 ? 1 : 4;
            for (uint32_t c = 0; c < 4; ++c)
                s.swizzle[c] = s.letters == 1 && c > 0 ? s.swizzle[0] : Pick(4);
        }
        return s;
    }

    Vec4 Read(const VS_SOURCE& s, const VS_MACHINE& m) {
        Vec4 raw{};
        switch (s.kind) {
            case 0:
                raw = m.r[s.index];
                break;
            case 1:
                raw = m.v[s.index];
                break;
            case 2:
                raw = m.k[s.index];
                break;
            case 3:
                raw = m.arr[s.index];
                break;
            case 4:
                raw = m.arr[m.a0 + s.offset];
                break;
            default:
                raw = s.inline_;
                break;
        }
        Vec4 out{};
        for (uint32_t c = 0; c < 4; ++c)
            out[c] = s.negate ? -raw[s.swizzle[c]] : raw[s.swizzle[c]];
        return out;
    }

    // Whether the source reads a component an inexact instruction reached.
    static bool Inexact(const VS_SOURCE& s, const VS_MACHINE& m) {
        if (s.kind != 0 || s.index >= kTemps)
            return false;
        for (uint32_t c = 0; c < 4; ++c)
            if ((m.inexact[s.index] >> s.swizzle[c]) & 1)
                return true;
        return false;
    }

    std::string Text(const VS_SOURCE& s) {
        std::string t = s.negate ? "-" : "";
        switch (s.kind) {
            case 0:
                t += "R" + std::to_string(s.index);
                break;
            case 1:
                t += "vertex.attrib[" + std::to_string(s.index) + "]";
                break;
            case 2:
                t += "k" + std::to_string(s.index);
                break;
            case 3:
                t += "arr[" + std::to_string(s.index) + "]";
                break;
            case 4:
                t += "arr[A0.x" +
                     (s.offset < 0 ? " - " + std::to_string(-s.offset) : " + " + std::to_string(s.offset)) + "]";
                break;
            default:
                if (s.negate)
                    t.clear();
                t += VecText(s.negate ? Vec4{-s.inline_[0], -s.inline_[1], -s.inline_[2], -s.inline_[3]} : s.inline_);
                break;
        }
        static const char kLetters[] = "xyzw";
        if (s.letters == 1) {
            t += '.';
            t += kLetters[s.swizzle[0]];
        } else if (s.letters == 4) {
            t += '.';
            for (uint32_t c = 0; c < 4; ++c)
                t += kLetters[s.swizzle[c]];
        }
        return t;
    }

    void Instruction(VS_MACHINE* m) {
        const VS_OP& op = kOps[Pick(sizeof kOps / sizeof kOps[0])];
        const std::string name = op.name;
        static const char kLetters[] = "xyzw";
        if (op.kind == VS_KIND::Arl) {
            text_ += "ARL A0.x, vertex.attrib[4].x;\n";
            m->a0 = static_cast<int32_t>(FloorF(m->v[4][0]));
            m->a0Set = true;
            return;
        }
        const uint32_t dst = Pick(kTemps);
        uint32_t mask = 1 + Pick(15);
        if (name == "XPD")
            mask &= 7; // the w of a cross product is undefined
        if (mask == 0)
            mask = 1;
        std::string dstText = "R" + std::to_string(dst);
        if (mask != 15) {
            dstText += '.';
            for (uint32_t c = 0; c < 4; ++c)
                if ((mask >> c) & 1)
                    dstText += kLetters[c];
        }
        Vec4 result{};
        bool inexact = !op.exact;
        if (op.kind == VS_KIND::Vector) {
            const bool lit = name == "LIT";
            VS_SOURCE a = Source(*m, lit, false);
            if (lit)
                a.negate = Pick(2) == 0; // the x > 0 and x <= 0 cases
            inexact |= Inexact(a, *m);
            const Vec4 s = Read(a, *m);
            text_ += name + " " + dstText + ", " + Text(a) + ";\n";
            for (uint32_t c = 0; c < 4; ++c) {
                if (name == "ABS")
                    result[c] = std::fabs(s[c]);
                else if (name == "FLR")
                    result[c] = FloorF(s[c]);
                else if (name == "FRC")
                    result[c] = s[c] - FloorF(s[c]);
                else
                    result[c] = s[c];
            }
            if (lit) {
                // x = 1, y = max(x, 0), z = x > 0 ? max(y, 0) ^ clamp(w, -128, 128) : 0, w = 1.
                const float w = std::fmin(std::fmax(s[3], -127.9961f), 127.9961f);
                result = {1.0f, std::fmax(s[0], 0.0f), s[0] > 0.0f ? std::pow(std::fmax(s[1], 0.0f), w) : 0.0f, 1.0f};
            }
        } else if (op.kind == VS_KIND::Scalar) {
            // LG2 is defined for positive operands; zero is left out where the result is infinite or undefined.
            VS_SOURCE a = Source(*m, name == "LG2", true);
            for (uint32_t tries = 0; Read(a, *m)[0] == 0.0f; ++tries)
                a = Source(*m, tries >= 8, true);
            inexact |= Inexact(a, *m);
            const float x = Read(a, *m)[0];
            text_ += name + " " + dstText + ", " + Text(a) + ";\n";
            float f = 0.0f;
            if (name == "EX2") {
                f = std::exp2(x);
            } else if (name == "LG2") {
                f = std::log2(std::fabs(x));
            } else if (name == "RCP") {
                f = 1.0f / x;
            } else if (name == "RSQ") {
                f = 1.0f / std::sqrt(std::fabs(x));
            }
            result = {f, f, f, f};
            if (name == "EXP") { // 2^floor(x), x - floor(x), 2^x, 1
                const float t = FloorF(x);
                result = {std::exp2(t), x - t, std::exp2(x), 1.0f};
            } else if (name == "LOG") { // floor(log2|x|), |x| / 2^floor(log2|x|), log2|x|, 1
                const float v = std::fabs(x);
                const int e = std::ilogb(v); // floor(log2|x|), exactly
                result = {static_cast<float>(e), std::ldexp(v, -e), std::log2(v), 1.0f};
            }
        } else if (op.kind == VS_KIND::Binary || op.kind == VS_KIND::Mad) {
            const bool pow = name == "POW";
            const VS_SOURCE a = Source(*m, pow, pow);
            const VS_SOURCE b = Source(*m, false, pow);
            inexact |= Inexact(a, *m) || Inexact(b, *m);
            const Vec4 s = Read(a, *m), t = Read(b, *m);
            Vec4 u{};
            std::string extra;
            if (op.kind == VS_KIND::Mad) {
                const VS_SOURCE c = Source(*m, false, false);
                inexact |= Inexact(c, *m);
                u = Read(c, *m);
                extra = ", " + Text(c);
            }
            text_ += name + " " + dstText + ", " + Text(a) + ", " + Text(b) + extra + ";\n";
            const float dp3 = s[0] * t[0] + s[1] * t[1] + s[2] * t[2];
            for (uint32_t c = 0; c < 4; ++c) {
                if (name == "ADD")
                    result[c] = s[c] + t[c];
                else if (name == "SUB")
                    result[c] = s[c] - t[c];
                else if (name == "MUL")
                    result[c] = s[c] * t[c];
                else if (name == "MAD")
                    result[c] = s[c] * t[c] + u[c];
                else if (name == "MAX")
                    result[c] = s[c] > t[c] ? s[c] : t[c];
                else if (name == "MIN")
                    result[c] = s[c] < t[c] ? s[c] : t[c];
                else if (name == "SGE")
                    result[c] = s[c] >= t[c] ? 1.0f : 0.0f;
                else if (name == "SLT")
                    result[c] = s[c] < t[c] ? 1.0f : 0.0f;
                else if (name == "DP3")
                    result[c] = dp3;
                else if (name == "DP4")
                    result[c] = dp3 + s[3] * t[3];
                else if (name == "DPH")
                    result[c] = dp3 + t[3];
                else if (name == "POW")
                    result[c] = std::pow(s[0], t[0]);
            }
            if (name == "DST")
                result = {1.0f, s[1] * t[1], s[2], t[3]};
            if (name == "XPD")
                result = {s[1] * t[2] - s[2] * t[1], s[2] * t[0] - s[0] * t[2], s[0] * t[1] - s[1] * t[0], 0.0f};
        } else { // SWZ: each component a component of the source, 0 or 1, optionally negated
            VS_SOURCE a = Source(*m, false, false);
            while (a.kind == 5)
                a = Source(*m, false, false);
            a.letters = 0;
            for (uint32_t c = 0; c < 4; ++c)
                a.swizzle[c] = c;
            a.negate = false; // the language signs each component, not the source
            const Vec4 s = Read(a, *m);
            inexact |= Inexact(a, *m);
            text_ += "SWZ " + dstText + ", " + Text(a);
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t sel = Pick(6);
                const bool minus = Pick(3) == 0;
                text_ += std::string(", ") + (minus ? "-" : "") +
                         (sel < 4    ? std::string(1, kLetters[sel])
                          : sel == 4 ? "0"
                                     : "1");
                float f = sel < 4 ? s[sel] : sel == 4 ? 0.0f : 1.0f;
                f = minus ? -f : f;
                result[c] = f;
            }
            text_ += ";\n";
        }
        for (uint32_t c = 0; c < 4; ++c) {
            if (((mask >> c) & 1) == 0)
                continue;
            m->r[dst][c] = result[c];
            if (inexact)
                m->inexact[dst] |= static_cast<uint8_t>(1u << c);
            else
                m->inexact[dst] &= static_cast<uint8_t>(~(1u << c));
        }
    }

    std::mt19937 random_;
    std::string text_;
};

// Equal bits (NaN equal to NaN), or, where `near`, at most one unit in the last place apart. The language
// leaves the sign of a zero from MIN and MAX of +0 and -0 open, so the two zeros are equal.
bool Matches(float got, float want, bool near) {
    if (std::memcmp(&got, &want, sizeof got) == 0 || (std::isnan(got) && std::isnan(want)) ||
        (got == 0.0f && want == 0.0f))
        return true;
    if (!near || std::isnan(got) || std::isnan(want) || std::isinf(got) || std::isinf(want))
        return false;
    return std::nextafter(want, got) == got;
}

class VsProgramTextTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ops_.pfnCreateVertexShaderFunc = RecordAndCompile;
    }

    uint32_t Assemble(const std::string& text, int32_t handle) {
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
        const uint32_t result = AssembleVertexProgramText(&hal_, &r);
        code_ = r.errorCode;
        declCount_ = r.declWordCount;
        return result;
    }

    std::string text_;
    char error_[512]{};
    int32_t code_ = 0;
    uint32_t declCount_ = 0;
    ASM_PARAM_BINDING bindings_[512]{};
    uint32_t declWords_[64]{};
    uint32_t unitWords_[64]{};
};

TEST_F(VsProgramTextTest, RandomProgramsComputeTheInstructionDefinitions) {
    uint32_t compared = 0, relative = 0, negative = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        VsGenerator generator(seed);
        VS_MACHINE expected{};
        const std::string text = generator.Make(&expected);
        SCOPED_TRACE(text);
        relative += text.find("arr[A0.x") != std::string::npos;
        negative += text.find("arr[A0.x - ") != std::string::npos;
        SlotTokens().clear();
        const int32_t handle = static_cast<int32_t>(1 + seed % 30);
        ASSERT_EQ(Assemble(text, handle), ASM_RESULT_OK) << code_ << " " << error_;
        ASSERT_NE(Program(handle), nullptr) << "the compiler refused the stream";
        interp::Inputs in{};
        for (uint32_t k = 0; k < kAttribs; ++k)
            in.V[k] = expected.v[k];
        interp::Outputs out{};
        std::string error;
        ASSERT_TRUE(interp::RunReference(SlotTokens(), in, &out, &error)) << error;
        for (uint32_t t = 0; t < kTemps; ++t) {
            for (uint32_t c = 0; c < 4; ++c) {
                const float got = out.Value[interp::kOutTex0 + t][c];
                const float want = expected.r[t][c];
                EXPECT_TRUE(Matches(got, want, ((expected.inexact[t] >> c) & 1) != 0))
                    << "R" << t << " component " << c << ": " << got << " against " << want;
            }
        }
        SHADER_HANDLE_ARGS release{handle, 0};
        EXPECT_EQ(DeleteVertexShaderCode(&hal_, &release), 0u);
        ++compared;
    }
    EXPECT_EQ(compared, 300u);
    EXPECT_GT(relative, 50u);
    EXPECT_GT(negative, 20u); // the rewrite through internal temporaries
}

// A negative relative offset, or two relative reads on one line.
bool HasAddressRewrite(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t first = line.find("[A0.x");
        if (line.find("A0.x - ") != std::string::npos ||
            (first != std::string::npos && line.find("[A0.x", first + 1) != std::string::npos))
            return true;
        start = end + 1;
    }
    return false;
}

// Selects the tree path for one test and the token path again after it.
struct VsTreePath {
    VsTreePath() { AsmTokenPath = 0; }
    ~VsTreePath() { AsmTokenPath = 1; }
};

// The tree path: the assembler hands its program tree to the compiler (slot 29) instead of a token stream. The
// native records the compiler makes from it run on the test-side native interpreter, with the literal constants
// as a draw loads them from the compile's DEF list, and give what the instruction definitions give. The native
// exponent, logarithm and power approximations are held to a relative 1e-3 where an inexact instruction reached
// the value, every other value to 1e-5. A program the compiler marks as one for the CPU is not run here (the
// software path runs it). Programs with a negative relative offset or two relative reads in one instruction
// are included: their address reloads go through the driver's floored load.
TEST_F(VsProgramTextTest, ProgramTreesCompileToNativeCodeThatComputesTheInstructionDefinitions) {
    VsTreePath tree;
    ops_.pfnFinalizeVertexShader = FinalizeVertexShader; // the packed DEF list the draw loads
    uint32_t compared = 0, relative = 0, rewritten = 0, softwareOnly = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        VsGenerator generator(seed);
        VS_MACHINE expected{};
        const std::string text = generator.Make(&expected);
        SCOPED_TRACE(text);
        relative += text.find("arr[A0.x") != std::string::npos;
        rewritten += HasAddressRewrite(text);
        SlotTokens().clear();
        const int32_t handle = static_cast<int32_t>(1 + seed % 30);
        ASSERT_EQ(Assemble(text, handle), ASM_RESULT_OK) << code_ << " " << error_;
        EXPECT_TRUE(SlotTokens().empty()) << "the token path ran";
        VS_PROGRAM* p = Program(handle);
        ASSERT_NE(p, nullptr) << "the compiler refused the tree";
        if (p->CannotRunOnHardware != 0) {
            ++softwareOnly;
            continue;
        }
        const VS_COMPILE_STATE* state = p->CompileState;
        // Input register i is the attribute of declaration word i, the word the caller binds its stream to.
        interp::Inputs in{};
        ASSERT_LE(declCount_, ASM_VERTEX_ATTRIBUTES);
        for (uint32_t i = 0; i < declCount_; ++i)
            for (uint32_t a = 0; a < kAttribs; ++a)
                if (declWords_[i] == kAsmVertexDeclWords[a])
                    in.V[i] = expected.v[a];
        for (uint32_t k = 0; k < state->PackedDefCount; ++k)
            for (uint32_t c = 0; c < 4; ++c)
                in.C[state->PackedDefRegisters[k] & 0xFF][c] = state->PackedDefValues[4 * k + c];
        interp::Outputs out{};
        std::string error;
        ASSERT_TRUE(interp::RunNative(p->NativeCode, state->NativeCount, in, &out, &error)) << error;
        for (uint32_t t = 0; t < kTemps; ++t) {
            for (uint32_t c = 0; c < 4; ++c) {
                const float got = out.Value[interp::kOutTex0 + t][c];
                const float want = expected.r[t][c];
                const float tolerance = ((expected.inexact[t] >> c) & 1) != 0 ? 1e-3f : 1e-5f;
                EXPECT_LE(std::fabs(got - want), tolerance * std::fmax(1.0f, std::fabs(want)))
                    << "R" << t << " component " << c << ": " << got << " against " << want;
            }
        }
        int32_t release = handle;
        EXPECT_EQ(ReleaseAsmVertexProgram(&hal_, &release), 0u);
        EXPECT_EQ(Program(handle), nullptr);
        ++compared;
    }
    EXPECT_GT(compared, 100u);
    EXPECT_GT(relative, 10u);
    EXPECT_GT(rewritten, 10u); // negative offsets and two relative reads on one line
    EXPECT_LT(softwareOnly, 20u);
}

} // namespace
} // namespace orx_test::vs_program_text_test
