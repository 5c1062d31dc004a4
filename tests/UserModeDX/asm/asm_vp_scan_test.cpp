// The vertex-program scanner: token codes, values and locations, and number conversion under a locale whose
// decimal mark is a comma.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_vertex_fixture.h"

namespace orx_test::asm_vp_scan_test {
namespace {

using AsmVpScanTest = AsmVertexTest;

// The codes are held as int32_t, the type in which the scanner's result is stored and compared.
constexpr int32_t kInteger = ASM_VP_TOKEN_INTEGER;
constexpr int32_t kFloat = ASM_VP_TOKEN_FLOAT;
constexpr int32_t kIdentifier = ASM_VP_TOKEN_IDENTIFIER;
constexpr int32_t kComponents = ASM_VP_TOKEN_COMPONENTS;
constexpr int32_t kDotDot = ASM_VP_TOKEN_DOTDOT;
constexpr int32_t kEnd = ASM_VP_TOKEN_END;
// This code and the four plain numbers below must equal what the scanner returns for the words
// MOV, TEMP, state, vertex and position. If the token numbering shifts, the rows that use them
// fail until these are updated.
constexpr int32_t kMov = 264;
constexpr int32_t kAttrib = ASM_VP_TOKEN_ATTRIB;
constexpr int32_t kTemp = 339;
constexpr int32_t kState = 298;
constexpr int32_t kVertex = 287;
constexpr int32_t kPosition = 288;

// Serves for both expected and scanned tokens. Fields that do not apply to a code stay empty or
// zero, so whole tokens can be compared without looking at the kind.
struct Token {
    int32_t code;
    std::string text; // identifiers and components
    // A scanned float is widened to double. That is why the row for 12E-1 expects 1.2f cast to
    // double: the double 1.2 is a slightly different number.
    double number;    // integers and floats
    // Lines and columns count from 0, and the last column is one past the token. In "0..3" the
    // range mark covers columns 1 to 3 and the final integer 3 to 4.
    int32_t firstLine, firstColumn, lastLine, lastColumn;
};

// Numbers are compared exactly, with no tolerance. Infinity equals itself, so the overflow row can
// use HUGE_VAL.
bool operator==(const Token& a, const Token& b) {
    return a.code == b.code && a.text == b.text && a.number == b.number && a.firstLine == b.firstLine &&
           a.firstColumn == b.firstColumn && a.lastLine == b.lastLine && a.lastColumn == b.lastColumn;
}

// Lets GoogleTest print readable tokens when two lists differ, in the same order as the fields in
// the tables.
std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << "{" << t.code << " '" << t.text << "' " << t.number << " " << t.firstLine << ":" << t.firstColumn
               << "-" << t.lastLine << ":" << t.lastColumn << "}";
}

// The tokens of a text up to its end (at most 64).
std::vector<Token> Scan(ASM_PROGRAM* program) {
    // The scanner and the vertex work area are both reset before the first token is requested.
    AsmScanRestart(program);
    AsmResetVpWork(program);
    std::vector<Token> tokens;
    // The bound keeps a scanner that never reports the end from hanging the test.
    for (int k = 0; k < 64; ++k) {
        ASM_VP_TOKEN_VALUE value{};
        ASM_LOCATION at{};
        const int32_t code = AsmScanVertexToken(&value, &at, program);
        // Checked before the end test below, so the location given with the end of the text is
        // covered too.
        EXPECT_EQ(at.reserved0, 0);
        EXPECT_EQ(at.reserved1, 0);
        if (code == 0)
            break;
        // Single characters such as ';' come back as their own character code. They and the
        // keywords keep the empty text and zero number set here.
        Token t{code, "", 0.0, at.first_line, at.first_column, at.last_line, at.last_column};
        // The length comes from the work area and describes the token just scanned, so the text is
        // copied before the next scanner call.
        if (code == kIdentifier || code == kComponents)
            t.text.assign(value.text, program->parse->vpWork->tokenLength);
        else if (code == kInteger)
            t.number = value.integer;
        else if (code == kFloat)
            t.number = value.number;
        tokens.push_back(t);
    }
    return tokens;
}

TEST_F(AsmVpScanTest, TokensValuesAndLocations) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<Token> tokens;
    };
    // Two rows need care. In "1.x" the dot yields no token, yet it takes column 1, so x starts at
    // 2. In the header row, MOV and a space take 4 columns, the header 10 and a space 1, which
    // puts x at column 15.
    const Row rows[] = {
        {"an integer with a component", "1.x", {{kInteger, "", 1, 0, 0, 0, 1}, {kComponents, "x", 0, 0, 2, 0, 3}}},
        {"a fraction", "1.5", {{kFloat, "", 1.5, 0, 0, 0, 3}}},
        {"a fraction with an exponent", ".5e1", {{kFloat, "", 5.0, 0, 0, 0, 4}}},
        {"an exponent with a sign", "12E-1", {{kFloat, "", static_cast<double>(1.2f), 0, 0, 0, 5}}},
        {"a range",
         "0..3",
         {{kInteger, "", 0, 0, 0, 0, 1}, {kDotDot, "", 0, 0, 1, 0, 3}, {kInteger, "", 3, 0, 3, 0, 4}}},
        {"a longer word is an identifier", "MOVE", {{kIdentifier, "MOVE", 0, 0, 0, 0, 4}}},
        {"an opcode", "MOV", {{kMov, "", 0, 0, 0, 0, 3}}},
        {"a binding word declares a temporary",
         "TEMP position;",
         {{kTemp, "", 0, 0, 0, 0, 4}, {kIdentifier, "position", 0, 0, 5, 0, 13}, {';', "", 0, 0, 13, 0, 14}}},
        {"state is a keyword",
         "TEMP state;",
         {{kTemp, "", 0, 0, 0, 0, 4}, {kState, "", 0, 0, 5, 0, 10}, {';', "", 0, 0, 10, 0, 11}}},
        {"lower-case attrib", "attrib", {{kAttrib, "", 0, 0, 0, 0, 6}}},
        {"a member word after a dot",
         "vertex.position",
         {{kVertex, "", 0, 0, 0, 0, 6}, {'.', "", 0, 0, 6, 0, 7}, {kPosition, "", 0, 0, 7, 0, 15}}},
        {"the header in the middle counts ten columns",
         "MOV !!ARBvp1.0 x",
         {{kMov, "", 0, 0, 0, 0, 3}, {kIdentifier, "x", 0, 0, 15, 0, 16}}},
        {"without a header", "END", {{kEnd, "", 0, 0, 0, 0, 3}}},
        {"a comment to the end of the line", "# comment MOV\nEND", {{kEnd, "", 0, 1, 0, 1, 3}}},
        {"a comment after a token", "END # x\nEND", {{kEnd, "", 0, 0, 0, 0, 3}, {kEnd, "", 0, 1, 0, 1, 3}}},
        {"a tab counts one column", "\tEND", {{kEnd, "", 0, 0, 1, 0, 4}}},
        {"line feeds", "A\nB", {{kIdentifier, "A", 0, 0, 0, 0, 1}, {kIdentifier, "B", 0, 1, 0, 1, 1}}},
        {"carriage return and line feed",
         "A\r\nB",
         {{kIdentifier, "A", 0, 0, 0, 0, 1}, {kIdentifier, "B", 0, 1, 0, 1, 1}}},
        {"a stray character is a token of its own, which no grammar rule takes",
         "A @B",
         {{kIdentifier, "A", 0, 0, 0, 0, 1}, {'@', "", 0, 0, 2, 0, 3}, {kIdentifier, "B", 0, 0, 3, 0, 4}}},
        {"an integer saturates", "99999999999", {{kInteger, "", 2147483647, 0, 0, 0, 11}}},
        {"a swizzle", "R0.xyzw", {{kIdentifier, "R0", 0, 0, 0, 0, 2}, {kComponents, "xyzw", 0, 0, 3, 0, 7}}},
        {"a lone texture-coordinate letter",
         "eye.s;",
         {{kIdentifier, "eye", 0, 0, 0, 0, 3}, {kComponents, "s", 0, 0, 4, 0, 5}, {';', "", 0, 0, 5, 0, 6}}},
        {"an overflowing float is infinite", "1e999", {{kFloat, "", HUGE_VAL, 0, 0, 0, 5}}},
        {"an underflowing float is zero", "1e-999", {{kFloat, "", 0.0, 0, 0, 0, 6}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new program for each row, so that no scanner position or error carries over from the
        // row before.
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, row.text)};
        // Scan dereferences the program, so a failed creation has to stop the test here.
        ASSERT_NE(holder.program, nullptr);
        EXPECT_EQ(Scan(holder.program), row.tokens);
    }
}

// Numbers are converted with the decimal point whatever the process locale says.
TEST_F(AsmVpScanTest, NumbersIgnoreTheLocaleDecimalMark) {
    const std::string dir = ::testing::TempDir() + "asm_vp_locale";
    std::filesystem::create_directories(dir);
    const std::string make = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    // Any non-zero status skips the test, whether the tool or the locale's source is missing.
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    // The C library looks in LOCPATH when setlocale runs, so the variable has to be set first.
    setenv("LOCPATH", dir.c_str(), 1);
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (set == nullptr) {
        // The skip below returns from the test, so the environment is put back before it.
        unsetenv("LOCPATH");
        GTEST_SKIP() << "the locale with a decimal comma cannot be set";
    }
    // The locale is in force: the C library reads "1.5" as 1.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);
    // The three values, 1.5, 2.5 and 300, are exact in binary floating point, so they can be
    // compared without a cast.
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "1.5 .25e1 3E2")};
    const std::vector<Token> tokens = Scan(holder.program);
    // The locale belongs to the whole process. It is restored before the ASSERT below, which could
    // return early and leave the comma to later tests.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].number, 1.5);
    EXPECT_EQ(tokens[1].number, 2.5);
    EXPECT_EQ(tokens[2].number, 300.0);
}

// A token that does not fit the scanner buffer is refused with a syntax error and its first 256 bytes; a
// shorter one of any kind is a token.
TEST_F(AsmVpScanTest, TokensLongerThanTheBufferAreRefused) {
    struct Row {
        const char* name;
        std::string text;
        bool refused;
        // Read only for refused rows; the others carry 0.
        int32_t lastColumn;
    };
    // One byte below the buffer's size is the longest token accepted; a token of exactly the
    // buffer's size is refused.
    const std::string fits(ASM_VP_SCAN_BUFFER_BYTES - 1, 'a');
    const std::string full(ASM_VP_SCAN_BUFFER_BYTES, 'a');
    // The comment row swaps the first letter for '#', which keeps the length at the buffer's size.
    // The number row has size - 3 digits plus ".5", which makes size - 1 characters.
    const Row rows[] = {
        {"an identifier that fits", fits, false, 0},
        {"an identifier of the buffer's size", full, true, static_cast<int32_t>(full.size())},
        {"a comment of the buffer's size", "#" + full.substr(1) + "\nEND", true, static_cast<int32_t>(full.size())},
        {"a number that fits", std::string(ASM_VP_SCAN_BUFFER_BYTES - 3, '1') + ".5", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, row.text)};
        AsmScanRestart(holder.program);
        AsmResetVpWork(holder.program);
        ASM_VP_TOKEN_VALUE value{};
        ASM_LOCATION at{};
        // Only the first token matters here, so the scanner is called directly and its code and
        // error state can be examined.
        const int32_t code = AsmScanVertexToken(&value, &at, holder.program);
        // For a token that fits, it is enough that something other than a refusal or the end came
        // back without an error.
        if (!row.refused) {
            EXPECT_NE(code, ASM_VP_TOKEN_REFUSED);
            EXPECT_NE(code, 0);
            EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_NONE);
            continue;
        }
        EXPECT_EQ(code, ASM_VP_TOKEN_REFUSED);
        EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_SYNTAX);
        EXPECT_EQ(holder.program->parse->errorLine, 0);
        // The token starts at column 0, so the column one past its end equals its length.
        EXPECT_EQ(holder.program->parse->errorColumn, row.lastColumn);
        // Building a string from tokenText stops at the first zero byte, so this also requires the
        // stored text to end right after the copied bytes.
        EXPECT_EQ(std::string(holder.program->parse->tokenText), row.text.substr(0, ASM_TOKEN_TEXT_MAX));
    }
}

} // namespace
} // namespace orx_test::asm_vp_scan_test
