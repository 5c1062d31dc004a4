// A fixed number of seeded random inputs through AssembleVertexProgramText: random bytes, and valid programs
// with one token replaced, inserted or deleted. None may crash, read outside its buffers (AddressSanitizer),
// leave a heap block behind, or answer anything but 0, 1 or 3; a refused text always carries an error code
// or none at all, never a stale one.
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_vertex_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;
using AsmVpFuzzTest = AsmVertexTest;

// Feeds the vertex assembler a repeatable stream of damaged texts and checks after each that the
// answer is well formed and the context is left without a program. Split cuts one of these seed
// programs into parts, one part is replaced, preceded by or stripped in favour of a word from
// Tokens, and the joined text goes to the entry. A quarter of the inputs, on average, are plain
// random bytes instead. The seeds must stay valid programs, because the test ends by assembling
// each of them unchanged.
const char* const kPrograms[] = {
    "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.color, vertex.color;\nEND",
    "!!ARBvp1.0\nADDRESS A0;\nPARAM c[] = { state.matrix.mvp, program.env[0..7], 1.5, {1, 2} };\nTEMP R0, R1;\n"
    "ARL A0.x, vertex.attrib[3].x;\nMAD R0, c[A0.x - 2], c[1], vertex.normal;\nDP4 R1.x, c[0], R0;\n"
    "SWZ R1, R0, 0, -1, x, -w;\nMOV result.position, R1;\nMOV result.texcoord[2], R0.wzyx;\nEND",
    "!!ARBvp1.0\nATTRIB p = vertex.position;\nPARAM l = state.light[2].position;\n"
    "PARAM m = state.material.back.shininess;\nTEMP t;\nALIAS u = t;\nDP3 t.x, p, l;\nLIT u, t;\n"
    "POW t.y, u.x, m.x;\nEXP t, t.y;\nMOV result.color.back.secondary, t;\nMOV result.position, p;\nEND",
    "!!ARBvp1.0\nPARAM k = -2;\nPARAM a[4] = { state.matrix.texture[1].invtrans.row[0..3] };\nTEMP r;\n"
    "RSQ r.w, k.x;\nSGE r, a[3], r;\nSUB r.xyz, r, -a[0];\nXPD r, r, a[2];\nOUTPUT o = result.fogcoord;\n"
    "MOV o, r; # comment\nMOV result.position, r;\nEND",
};

// Besides keywords and punctuation the list holds values at the edges of the number rules: 63, 64
// and -65 around the address offsets, 255 and 256 around the parameter index, 2147483648 beyond a
// signed 32-bit integer and 1e40 beyond a float.
const std::vector<std::string>& Tokens() {
    static const std::vector<std::string> tokens = {
        "MOV",      "ARL",        "SWZ",    "MAD",       "TEMP",       "PARAM",
        "ADDRESS",  "ATTRIB",     "attrib", "OUTPUT",    "ALIAS",      "END",
        "OPTION",   "state",      "vertex", "result",    "program",    ".",
        "..",       ",",          ";",      "[",         "]",          "{",
        "}",        "=",          "+",      "-",         "x",          "xyzw",
        "R0",       "A0",         "c",      "0",         "1",          "63",
        "64",       "-65",        "255",    "256",       "2147483648", "1e40",
        ".5e1",     "matrix",     "mvp",    "row",       "env",        "local",
        "texcoord", "color",      "back",   "secondary", "light",      "@",
        "#",        "!!ARBvp1.0", "\n",     "\r",        "\t",         std::string(300, 'q'),
    };
    return tokens;
}

// Splits a program into tokens and the white space between them.
std::vector<std::string> Split(const std::string& text) {
    // Joining the parts gives the text back exactly. Every character that is not part of a word
    // stands alone, so A0.x becomes A0, ., x and 1.5 becomes 1, ., 5; a mutation can therefore hit
    // a blank or half a number.
    std::vector<std::string> parts;
    std::string word;
    for (char ch : text) {
        // The cast is needed because isalnum is undefined for negative values other than EOF,
        // which a signed char above 0x7F would give.
        const bool alnum = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$';
        if (alnum) {
            word += ch;
            continue;
        }
        if (!word.empty())
            parts.push_back(word);
        word.clear();
        parts.push_back(std::string(1, ch));
    }
    if (!word.empty())
        parts.push_back(word);
    return parts;
}

TEST_F(AsmVpFuzzTest, RandomBytesAndSingleTokenMutations) {
    MakeShaderTable(4, 0);
    // The C++ standard fixes the output of mt19937, and the loop draws at most one number per
    // statement, so iteration k yields the same text on every run.
    std::mt19937 random(0x5EEDu);
    constexpr int kIterations = 20000;
    // Both counters must end above 20; a run in which nearly every text were refused would
    // otherwise pass without exercising the later stages.
    uint32_t accepted = 0;
    uint32_t refused = 0;
    for (int k = 0; k < kIterations; ++k) {
        std::string text;
        // 0 is random bytes, 1 replaces a part, 2 inserts one, 3 deletes one.
        const uint32_t mode = random() % 4;
        if (mode == 0) {
            // Random bytes, any value, any length up to 512.
            text.resize(random() % 513);
            for (char& ch : text)
                ch = static_cast<char>(random() & 0xFF);
        } else {
            std::vector<std::string> parts = Split(kPrograms[random() % std::size(kPrograms)]);
            // at is an existing index, so an insertion lands before a part and never behind the
            // final END.
            const size_t at = random() % parts.size();
            const std::string& token = Tokens()[random() % Tokens().size()];
            if (mode == 1)
                parts[at] = token; // replaced
            else if (mode == 2)
                parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), token); // inserted
            else
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at)); // deleted
            for (const std::string& p : parts)
                text += p;
        }
        // Only the first 200 bytes are printed; the iteration number is enough to rebuild the
        // whole text.
        SCOPED_TRACE(testing::Message() << "iteration " << k << ": " << text.substr(0, 200));
        ASM_PROGRAM_REQUEST r = Request(text);
        const uint32_t result = AssembleVertexProgramText(hal_.get(), &r);
        ASSERT_TRUE(result == ASM_RESULT_OK || result == ASM_RESULT_FAILED || result == ASM_RESULT_NO_MEMORY);
        // -1 stands for no error; any other code has to be a valid index below the size of the
        // error table.
        ASSERT_GE(r.errorCode, -1);
        ASSERT_LT(r.errorCode, static_cast<int32_t>(ASM_ERROR_TABLE_SIZE));
        if (result == ASM_RESULT_OK) {
            ++accepted;
            ASSERT_EQ(r.errorCode, -1);
        } else {
            ++refused;
        }
        // Checked after refusals as well as successes, so that no iteration starts with the
        // program of the one before.
        ASSERT_EQ(context_->asmProgram, nullptr);
    }
    // Both outcomes were reached.
    EXPECT_GT(accepted, 20u);
    EXPECT_GT(refused, 20u);
    // The seeds themselves assemble.
    for (const char* text : kPrograms) {
        SCOPED_TRACE(text);
        ASM_PROGRAM_REQUEST r = Request(text);
        EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_OK) << r.errorCode;
    }
}

} // namespace
} // namespace orx_test
