// The error report: formats by code family, exactly the caller's buffer size, never past the message buffer.
#include <string>
#include <vector>

#include "UserModeDX/base/helpers_services.h"
#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using AsmReportTest = AsmTest;

// The text ends in a space and the expected rows append another before the quote, so a report
// holds two spaces there. With a 256-byte token the full text is 47 + 2 + 256 + 1 = 306
// characters.
const std::string kSyntax = "\nProgram syntax error,unrecognized identifier: ";

struct ReportRow {
    const char* name;
    int32_t code;
    int32_t line;
    int32_t column;
    std::string token;
    uint32_t bufferSize;
    std::string expected; // the full text the buffer's bytes are taken from, zeros behind it
};

// Each row gets its own program whose error fields are set by hand rather than by parsing, so
// code, position and token are known exactly. The expected text may be longer than what the caller
// can receive; the check cuts it to size.
TEST_F(AsmReportTest, FormatsOneCodeOfEachFamilyIntoExactlyTheBufferSize) {
    const std::string token256(256, 'k');
    const ReportRow rows[] = {
        {"syntax", 0, 3, 4, "fooBar", 300, kSyntax + " 'fooBar'"},
        {"positioned", 3, 2, 17, "", 300, "Error[2,17]:\nIdentifier not defined yet!\n"},
        {"positioned, negative", 12, -1, 0, "", 300, "Error[-1,0]:\nScalar suffix not valid!\n"},
        {"plain", 16, 9, 9, "", 300, "\nFixed pool can NOT grow !\n"},
        {"empty text", 13, 9, 9, "", 300, ""},
        {"last code", 20, 0, 0, "", 300, "\nThis feature is not supported yet!\n"},
        {"smaller buffer", 3, 2, 17, "", 10, "Error[2,17]:\nIdentifier not defined yet!\n"},
        // A 256-byte token with the 47-byte table text does not fit a 257-byte message buffer: the text stops
        // at its end.
        {"long token, size 1", 0, 0, 0, token256, 1, kSyntax + " '" + token256 + "'"},
        {"long token, size 16", 0, 0, 0, token256, 16, kSyntax + " '" + token256 + "'"},
        {"long token, size 300", 0, 0, 0, token256, 300, kSyntax + " '" + token256 + "'"},
    };
    for (const ReportRow& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        program->parse->errorCode = row.code;
        program->parse->errorLine = row.line;
        program->parse->errorColumn = row.column;
        AsmStoreTokenText(program, reinterpret_cast<const uint8_t*>(row.token.data()),
                          static_cast<uint32_t>(row.token.size()));
        // The 64 bytes of 0x5A behind the stated size reveal a write past the caller's buffer.
        std::vector<char> buffer(row.bufferSize + 64, 0x5A);
        request_.errorBuffer = buffer.data();
        request_.errorBufferSize = row.bufferSize;
        EXPECT_EQ(AsmReportError(program, &request_), 0u);
        EXPECT_EQ(request_.errorCode, row.code);
        // The message buffer holds max(size, 256) characters and the zero.
        const size_t held = std::min<size_t>(row.expected.size(), std::max<uint32_t>(row.bufferSize, 256));
        // Bytes behind the text count too: the 41-character text of the "positioned" row needs
        // zeros in bytes 41 to 299. The "smaller buffer" row receives "Error[2,17" with no
        // terminating zero, so a caller cannot rely on one.
        for (uint32_t k = 0; k < row.bufferSize; ++k)
            ASSERT_EQ(buffer[k], k < held ? row.expected[k] : 0) << "byte " << k;
        for (size_t k = row.bufferSize; k < buffer.size(); ++k)
            ASSERT_EQ(buffer[k], 0x5A) << "written past the buffer at " << k;
    }
}

TEST_F(AsmReportTest, BufferSizesAtTheEdges) {
    const std::string token256(256, 'z');
    for (uint32_t size : {0u, 1u, 16u, 256u, 257u, 300u, 0x10000u, 0x10008u}) {
        SCOPED_TRACE(size);
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
        ASM_PROGRAM* program = holder.program;
        program->parse->errorCode = ASM_ERROR_SYNTAX;
        AsmStoreTokenText(program, reinterpret_cast<const uint8_t*>(token256.data()), 256);
        // With size 0 the vector still owns 8 bytes, so the pointer is not null and the size alone
        // has to stop the write.
        std::vector<char> buffer(size + 8, 0x5A);
        request_.errorBuffer = buffer.data();
        request_.errorBufferSize = size;
        AsmReportError(program, &request_);
        const std::string full = kSyntax + " '" + token256 + "'";
        // The full text has 306 characters. Size 257 receives 257 of them and no zero, while size
        // 0x10000 receives all 306 and zeros from there to its end.
        const size_t held = std::min<size_t>(full.size(), std::max<uint32_t>(size, 256));
        for (uint32_t k = 0; k < size; ++k)
            ASSERT_EQ(buffer[k], k < held ? full[k] : 0) << k;
        for (size_t k = size; k < buffer.size(); ++k)
            ASSERT_EQ(buffer[k], 0x5A) << k;
    }
}

TEST_F(AsmReportTest, NoErrorAndNoBufferWriteNothing) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    // Code -1: nothing written, -1 stored.
    AsmReportError(program, &request_);
    EXPECT_EQ(request_.errorCode, -1);
    EXPECT_EQ(error_[0], 0x5A);
    EXPECT_EQ(error_[sizeof error_ - 1], 0x5A);
    // A null buffer receives nothing; the code is still stored.
    program->parse->errorCode = 4;
    // Only the pointer is cleared and errorBufferSize is left as it was, so the null check cannot
    // depend on a zero size.
    request_.errorBuffer = nullptr;
    AsmReportError(program, &request_);
    EXPECT_EQ(request_.errorCode, 4);
}

TEST_F(AsmReportTest, BoundedFormatter) {
    char buffer[12];
    std::memset(buffer, 0x5A, sizeof buffer);
    // A size of 0 leaves no room even for the terminator, so nothing is written and the start of
    // the buffer is returned.
    EXPECT_EQ(FormatMiniN(buffer, 0, "%s", "abc"), buffer);
    EXPECT_EQ(buffer[0], 0x5A);
    // The size includes the terminator. The whole text would take 13 characters; size 8 keeps the
    // first 7, and the returned pointer is the position of the zero, not of the place where the
    // full text would have ended.
    char* end = FormatMiniN(buffer, 8, "[%d|%s|%x]", -123, "xyz", 0xABu);
    EXPECT_EQ(end, buffer + 7);
    EXPECT_STREQ(buffer, "[-123|x");
    EXPECT_EQ(buffer[8], 0x5A);
    end = FormatMiniN(buffer, sizeof buffer, "%d%%", 42);
    EXPECT_STREQ(buffer, "42%");
    EXPECT_EQ(end, buffer + 3);
    // Size 1 has room for the terminator alone.
    end = FormatMiniN(buffer, 1, "anything");
    EXPECT_EQ(end, buffer);
    EXPECT_EQ(buffer[0], 0);
    // The same text as the unbounded formatter when it fits.
    char wide[64];
    char bounded[64];
    // Both formatters print 2.5 for %f, without the trailing zeros that the standard printf would
    // add.
    FormatMini(wide, "Error[%d,%d]:%s %f", 7, 8, "x", 2.5);
    FormatMiniN(bounded, sizeof bounded, "Error[%d,%d]:%s %f", 7, 8, "x", 2.5);
    EXPECT_STREQ(bounded, wide);
    EXPECT_STREQ(bounded, "Error[7,8]:x 2.5");
}

} // namespace
} // namespace orx_test
