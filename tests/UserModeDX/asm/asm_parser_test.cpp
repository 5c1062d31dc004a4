// The parser-stack rule shared by both grammars, on the nested-bracket grammar generated with the shared
// settings: 200 entries without allocation, enlargements to 400, 800 ... 6400 and 10000, exhaustion beyond,
// and a failed enlargement.
#include <string>

#include "nesting.tab.h"
#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;
using AsmParserTest = AsmTest;

// n brackets around a word: at the innermost closing bracket the stack holds state 0, the n opening brackets,
// the innermost nest and that bracket, n + 3 entries.
std::string Nested(uint32_t n, const std::string& word = "x") {
    return std::string(n, '[') + word + std::string(n, ']');
}

TEST_F(AsmParserTest, AParseWithin200EntriesAllocatesNothing) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, Nested(196))};
    ASM_PROGRAM* program = holder.program;
    const size_t blocks = LiveBlocks();
    const size_t before = plat::win32::HeapAllocationCount();
    EXPECT_EQ(AsmParseProgram(program), ASM_RESULT_OK);
    EXPECT_EQ(program->info->temporaryCount, 196u) << "the grammar counted the brackets";
    EXPECT_TRUE(Doubles().stackBytes.empty());
    EXPECT_EQ(plat::win32::HeapAllocationCount(), before);
    EXPECT_EQ(LiveBlocks(), blocks);
}

TEST_F(AsmParserTest, StacksDoubleUpTo10000) {
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, Nested(9996))};
    ASM_PROGRAM* program = holder.program;
    const size_t blocks = LiveBlocks();
    EXPECT_EQ(AsmParseProgram(program), ASM_RESULT_OK);
    EXPECT_EQ(program->info->temporaryCount, 9996u);
    std::vector<size_t> expected;
    for (size_t capacity : {400, 800, 1600, 3200, 6400, 10000})
        expected.push_back(AsmNestStackBytes(capacity));
    EXPECT_EQ(Doubles().stackBytes, expected);
    EXPECT_EQ(LiveBlocks(), blocks) << "enlarged stacks are released";

    // 200 entries: the first enlargement.
    ProgramHolder shallow{Create(ASM_PROGRAM_FRAGMENT, Nested(197))};
    Doubles().stackBytes.clear();
    EXPECT_EQ(AsmParseProgram(shallow.program), ASM_RESULT_OK);
    EXPECT_EQ(Doubles().stackBytes, std::vector<size_t>{AsmNestStackBytes(400)});
}

// The push beyond 10000 entries ends the parse with 2, code 0 and at most 256 bytes of the token.
TEST_F(AsmParserTest, ExhaustionReportsTheLookAheadToken) {
    const std::string word(300, 'w');
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "\n" + Nested(9998, word))};
    ASM_PROGRAM* program = holder.program;
    const size_t blocks = LiveBlocks();
    AsmScanRestart(program);
    EXPECT_EQ(AsmNestparse(program), 2);
    ASM_PARSE_STATE* parse = program->parse;
    EXPECT_EQ(parse->errorCode, ASM_ERROR_SYNTAX);
    EXPECT_EQ(parse->errorLine, 1);
    EXPECT_EQ(parse->errorColumn, 9998 + 300);
    EXPECT_EQ(std::string(parse->tokenText), word.substr(0, 256));
    EXPECT_EQ(parse->tokenText[256], 0);
    EXPECT_EQ(parse->outOfMemory, 0u);
    EXPECT_EQ(Doubles().stackBytes.size(), 6u);
    EXPECT_EQ(LiveBlocks(), blocks);

    // One bracket fewer: the closing bracket is the push beyond 10000 entries.
    ProgramHolder closing{Create(ASM_PROGRAM_VERTEX, Nested(9997))};
    EXPECT_EQ(AsmParseProgram(closing.program), ASM_RESULT_FAILED);
    EXPECT_EQ(closing.program->parse->errorCode, ASM_ERROR_SYNTAX);
    EXPECT_STREQ(closing.program->parse->tokenText, "]");
    EXPECT_EQ(closing.program->parse->errorColumn, 9997 + 2);

    // Through the entry: not accepted, the code-0 text names the token.
    asm_doubles::Reset();
    ASM_PROGRAM_REQUEST r = Request(Nested(9998, word));
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_FAILED);
    EXPECT_EQ(r.errorCode, ASM_ERROR_SYNTAX);
    const std::string message =
        std::string("\nProgram syntax error,unrecognized identifier:  '") + word.substr(0, 256) + "'";
    EXPECT_EQ(std::string(error_, sizeof error_), message + std::string(sizeof error_ - message.size(), '\0'));
    EXPECT_EQ(Doubles().resolveCalls, 0u);
}

// A stack block that cannot be had ends the parse: the entry answers 3 with code -1 and leaks nothing.
TEST_F(AsmParserTest, FailedEnlargementGivesOutOfMemory) {
    for (uint32_t failAt : {1u, 3u, 6u}) {
        SCOPED_TRACE(failAt);
        asm_doubles::Reset();
        Doubles().failStackAt = failAt;
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, Nested(9000))};
        const size_t blocks = LiveBlocks();
        EXPECT_EQ(AsmParseProgram(holder.program), ASM_RESULT_NO_MEMORY);
        EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_NONE);
        EXPECT_EQ(Doubles().stackBytes.size(), failAt);
        EXPECT_EQ(LiveBlocks(), blocks);

        asm_doubles::Reset();
        Doubles().failStackAt = failAt;
        ASM_PROGRAM_REQUEST r = Request(Nested(9000));
        EXPECT_EQ(AssembleFragmentProgramText(hal_.get(), &r), ASM_RESULT_NO_MEMORY);
        EXPECT_EQ(r.errorCode, -1);
        EXPECT_EQ(error_[0], 0x5A) << "no text";
        EXPECT_EQ(Doubles().pixelCreates, 0u);
    }
}

TEST_F(AsmParserTest, SyntaxErrorsAndTheScannerPositions) {
    struct Row {
        std::string text;
        uint32_t result;
        int32_t line;
        int32_t column;
        std::string token;
    };
    const Row rows[] = {
        {"[x]", 0, 0, 0, ""},
        {"# a comment\n  [ word ]  # another\n", 0, 0, 0, ""},
        {"[x]]", 1, 0, 4, "]"},
        {"[x\n\n  ]]", 1, 2, 4, "]"},
        {"[x] y", 1, 0, 5, "y"},
        {"[x", 1, 0, 2, ""},
        {std::string("[x]\0 ]]", 7), 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, row.text)};
        ASM_PROGRAM* program = holder.program;
        EXPECT_EQ(AsmParseProgram(program), row.result);
        if (row.result == 0) {
            EXPECT_EQ(program->parse->errorCode, ASM_ERROR_NONE);
            continue;
        }
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_SYNTAX);
        EXPECT_EQ(program->parse->errorLine, row.line);
        EXPECT_EQ(program->parse->errorColumn, row.column);
        EXPECT_EQ(std::string(program->parse->tokenText), row.token);
    }
    EXPECT_EQ(Doubles().restartCalls, std::size(rows));
}

// Two parses of two programs may interleave: each keeps its scanner position in its own parse state.
TEST_F(AsmParserTest, ScannerStateBelongsToTheParse) {
    ProgramHolder first{Create(ASM_PROGRAM_VERTEX, "[[a]]")};
    ProgramHolder second{Create(ASM_PROGRAM_FRAGMENT, "[b]")};
    AsmScanRestart(first.program);
    AsmScanRestart(second.program);
    ASMNESTSTYPE value;
    ASM_LOCATION location{};
    EXPECT_EQ(AsmNestlex(&value, &location, first.program), '[');
    EXPECT_EQ(AsmNestlex(&value, &location, second.program), '[');
    EXPECT_EQ(AsmNestlex(&value, &location, second.program), ASM_NEST_LETTERS);
    EXPECT_EQ(AsmNestlex(&value, &location, first.program), '[');
    EXPECT_EQ(location.first_column, 1);
    EXPECT_EQ(location.last_column, 2);
    EXPECT_EQ(AsmNestlex(&value, &location, first.program), ASM_NEST_LETTERS);
}

} // namespace
} // namespace orx_test
