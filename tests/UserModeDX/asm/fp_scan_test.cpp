// The fragment-program scanner: tokens, values and locations of short texts, line ends, skipped
// characters, numbers and the scanner-buffer limit.
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_fragment.h"
#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using FragmentScanTest = AsmTest;

struct SCANNED {
    int32_t code;
    int32_t firstLine, firstColumn, lastLine, lastColumn;
    std::string text; // IDENTIFIER and COMPONENTS
    int32_t integer;
    float number;
};

// Every token up to the end of the text (at most 64).
std::vector<SCANNED> ScanAll(ASM_PROGRAM* program) {
    std::vector<SCANNED> out;
    AsmRestartFragmentScanner(program);
    ASM_LOCATION location{};
    for (int k = 0; k < 64; ++k) {
        ASM_FP_VALUE value{};
        const int32_t code = AsmScanFragmentToken(&value, &location, program);
        if (code == ASM_FP_TOKEN_END_OF_TEXT)
            break;
        SCANNED s{code, location.first_line, location.first_column, location.last_line, location.last_column, "", 0, 0};
        if (code == ASM_FP_TOKEN_IDENTIFIER || code == ASM_FP_TOKEN_COMPONENTS)
            s.text = value.text;
        if (code == ASM_FP_TOKEN_INTEGER)
            s.integer = value.integer;
        if (code == ASM_FP_TOKEN_FLOAT)
            s.number = value.number;
        out.push_back(s);
        if (code == ASM_FP_TOKEN_TOO_LONG)
            break;
    }
    return out;
}

constexpr int32_t kId = ASM_FP_TOKEN_IDENTIFIER;
constexpr int32_t kInt = ASM_FP_TOKEN_INTEGER;
constexpr int32_t kFloat = ASM_FP_TOKEN_FLOAT;
constexpr int32_t kComp = ASM_FP_TOKEN_COMPONENTS;

struct EXPECT_TOKEN {
    int32_t code;
    int32_t line, firstColumn, lastColumn; // -1: not checked
    const char* text;                      // IDENTIFIER, COMPONENTS; null: not checked
    double value;                          // INTEGER, FLOAT
};

struct SCAN_CASE {
    const char* name;
    const char* text;
    std::vector<EXPECT_TOKEN> tokens;
};

TEST_F(FragmentScanTest, TokensValuesAndLocations) {
    const SCAN_CASE cases[] = {
        // Mixed letter sets are no component suffix: "." is token 46 and BINDING skips the letters.
        {"mixed letters", "R0.xg", {{kId, 0, 0, 2, "R0", 0}, {'.', 0, 2, 3, nullptr, 0}}},
        {"one letter set", "R0.xyzw", {{kId, 0, 0, 2, "R0", 0}, {kComp, 0, 3, 7, "xyzw", 0}}},
        {"colour letters", "R0 . bgra", {{kId, 0, 0, 2, "R0", 0}, {kComp, 0, 5, 9, "bgra", 0}}},
        {"header with version", "!!ARBfp1.0\nEND", {{263, 1, 0, 3, nullptr, 0}}},
        {"header with any text", "!!ARBfp anything ; at all\r\nEND", {{263, 1, 0, 3, nullptr, 0}}},
        {"header anywhere", "END !!ARBfp1.0 MOV\nEND", {{263, 0, 0, 3, nullptr, 0}, {263, 1, 0, 3, nullptr, 0}}},
        {"integer and ;", "12;", {{kInt, 0, 0, 2, nullptr, 12}, {';', 0, 2, 3, nullptr, 0}}},
        {"float", "1.5", {{kFloat, 0, 0, 3, nullptr, 1.5}}},
        {"leading point", ".5", {{kFloat, 0, 0, 2, nullptr, 0.5}}},
        {"trailing point", "2.", {{kFloat, 0, 0, 2, nullptr, 2.0}}},
        {"exponents",
         "1e3 2.5E-1 .25e+2",
         {{kFloat, 0, 0, 3, nullptr, 1000}, {kFloat, 0, 4, 10, nullptr, 0.25}, {kFloat, 0, 11, 17, nullptr, 25}}},
        {"range", "1..3", {{kInt, 0, 0, 1, nullptr, 1}, {381, 0, 1, 3, nullptr, 0}, {kInt, 0, 3, 4, nullptr, 3}}},
        {"range with blanks",
         "4.. 7",
         {{kInt, 0, 0, 1, nullptr, 4}, {381, 0, 1, 3, nullptr, 0}, {kInt, 0, 4, 5, nullptr, 7}}},
        {"integer before component", "2.x", {{kInt, 0, 0, 1, nullptr, 2}, {kComp, 0, 2, 3, "x", 0}}},
        {"target before comma", "1D,", {{372, 0, 0, 2, nullptr, 0}, {',', 0, 2, 3, nullptr, 0}}},
        {"targets",
         "2D 3D CUBE RECT",
         {{373, 0, 0, 2, nullptr, 0},
          {374, 0, 3, 5, nullptr, 0},
          {375, 0, 6, 10, nullptr, 0},
          {376, 0, 11, 15, nullptr, 0}}},
        {"target is a keyword only alone", "CUBEx", {{kId, 0, 0, 5, "CUBEx", 0}}},
        {"keyword inside identifier", "MOVE TEMP_1", {{kId, 0, 0, 4, "MOVE", 0}, {kId, 0, 5, 11, "TEMP_1", 0}}},
        {"opcodes",
         "ABS SWZ_SAT KIL TXB_SAT",
         {{307, 0, 0, 3, nullptr, 0},
          {371, 0, 4, 11, nullptr, 0},
          {369, 0, 12, 15, nullptr, 0},
          {368, 0, 16, 23, nullptr, 0}}},
        {"binding words",
         "state.matrix.mvp.row[0]",
         {{274, 0, 0, 5, nullptr, 0},
          {'.', 0, 5, 6, nullptr, 0},
          {296, 0, 6, 12, nullptr, 0},
          {'.', 0, 12, 13, nullptr, 0},
          {299, 0, 13, 16, nullptr, 0},
          {'.', 0, 16, 17, nullptr, 0},
          {305, 0, 17, 20, nullptr, 0},
          {'[', 0, 20, 21, nullptr, 0},
          {kInt, 0, 21, 22, nullptr, 0},
          {']', 0, 22, 23, nullptr, 0}}},
        {"texture in both conditions",
         "texture.texture",
         {{300, 0, 0, 7, nullptr, 0}, {'.', 0, 7, 8, nullptr, 0}, {300, 0, 8, 15, nullptr, 0}}},
        // ("lightx" is skipped letter by letter without column change; the blank counts.)
        {"binding word needs its end",
         "a.lightx color",
         {{kId, 0, 0, 1, "a", 0}, {'.', 0, 1, 2, nullptr, 0}, {265, 0, 3, 8, nullptr, 0}}},
        // Line ends: a line feed starts a new line at column 0 (also alone); a carriage return sets column 0.
        {"line feed", "A\nB", {{kId, 0, 0, 1, "A", 0}, {kId, 1, 0, 1, "B", 0}}},
        {"carriage return and line feed", "AB\r\n C", {{kId, 0, 0, 2, "AB", 0}, {kId, 1, 1, 2, "C", 0}}},
        {"carriage return alone", "AB\rC", {{kId, 0, 0, 2, "AB", 0}, {kId, 0, 0, 1, "C", 0}}},
        {"comment", "A # note\nB", {{kId, 0, 0, 1, "A", 0}, {kId, 1, 0, 1, "B", 0}}},
        // A stray character is a token of its own that no grammar rule takes; outside INITIAL it is skipped
        // without column change.
        {"stray character", "A @B", {{kId, 0, 0, 1, "A", 0}, {'@', 0, 2, 3, nullptr, 0}, {kId, 0, 3, 4, "B", 0}}},
        {"stray character in BINDING",
         "a.@@color",
         {{kId, 0, 0, 1, "a", 0}, {'.', 0, 1, 2, nullptr, 0}, {265, 0, 2, 7, nullptr, 0}}},
        {"tab", "\tA", {{kId, 0, 1, 2, "A", 0}}},
        {"single characters",
         "+,-;=[]{}",
         {{'+', 0, 0, 1, nullptr, 0},
          {',', 0, 1, 2, nullptr, 0},
          {'-', 0, 2, 3, nullptr, 0},
          {';', 0, 3, 4, nullptr, 0},
          {'=', 0, 4, 5, nullptr, 0},
          {'[', 0, 5, 6, nullptr, 0},
          {']', 0, 6, 7, nullptr, 0},
          {'{', 0, 7, 8, nullptr, 0},
          {'}', 0, 8, 9, nullptr, 0}}},
        {"saturated integer", "99999999999", {{kInt, 0, 0, 11, nullptr, 2147483647.0}}},
    };
    for (const SCAN_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, c.text)};
        ASSERT_NE(holder.program, nullptr);
        const std::vector<SCANNED> got = ScanAll(holder.program);
        ASSERT_EQ(got.size(), c.tokens.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            const EXPECT_TOKEN& e = c.tokens[k];
            EXPECT_EQ(got[k].code, e.code);
            EXPECT_EQ(got[k].lastLine, e.line);
            EXPECT_EQ(got[k].firstColumn, e.firstColumn);
            EXPECT_EQ(got[k].lastColumn, e.lastColumn);
            if (e.text != nullptr) {
                EXPECT_EQ(got[k].text, e.text);
            }
            if (e.code == kInt) {
                EXPECT_EQ(got[k].integer, static_cast<int32_t>(e.value));
            }
            if (e.code == kFloat) {
                EXPECT_EQ(got[k].number, static_cast<float>(e.value));
            }
        }
    }
}

// The restart goes back to the first start condition and the start of the text: a text that ends after a
// member "." scans its member word again from the beginning as an identifier.
TEST_F(FragmentScanTest, RestartReturnsToTheInitialCondition) {
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "color.")};
    ASSERT_NE(holder.program, nullptr);
    std::vector<SCANNED> first = ScanAll(holder.program);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].code, '.');
    // ScanAll restarts: "color" in the first condition is an identifier again, not the member word 265.
    std::vector<SCANNED> again = ScanAll(holder.program);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].code, kId);
    EXPECT_EQ(again[0].text, "color");
    EXPECT_EQ(again[0].firstColumn, 0);
}

// A token of 16384 characters fits the scanner buffer; one more ends the parse with error code 0.
TEST_F(FragmentScanTest, TokenLongerThanTheBufferIsAnError) {
    for (uint32_t length : {ASM_FP_SCAN_BUFFER_BYTES, ASM_FP_SCAN_BUFFER_BYTES + 1}) {
        SCOPED_TRACE(length);
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "\n" + std::string(length, 'n') + " x")};
        const std::vector<SCANNED> got = ScanAll(holder.program);
        ASSERT_FALSE(got.empty());
        if (length == ASM_FP_SCAN_BUFFER_BYTES) {
            EXPECT_EQ(got[0].code, kId);
            EXPECT_EQ(got[0].text.size(), length);
            EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_NONE);
        } else {
            EXPECT_EQ(got[0].code, ASM_FP_TOKEN_TOO_LONG);
            EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_SYNTAX);
            EXPECT_EQ(holder.program->parse->errorLine, 1);
            EXPECT_EQ(holder.program->parse->errorColumn, static_cast<int32_t>(length));
            EXPECT_EQ(std::strlen(holder.program->parse->tokenText), ASM_TOKEN_TEXT_MAX);
        }
    }
    // Through the grammar: the parse fails with code 0.
    asm_doubles::Doubles().realFragment = true;
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "# " + std::string(ASM_FP_SCAN_BUFFER_BYTES, 'c') + "\nEND")};
    EXPECT_EQ(AsmParseProgram(holder.program), ASM_RESULT_FAILED);
    EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_SYNTAX);
}

} // namespace
} // namespace orx_test
