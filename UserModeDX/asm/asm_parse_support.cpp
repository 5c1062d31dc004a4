// The support the generated parsers and scanners share: stack blocks, error records and scanner positions.
#include "UserModeDX/asm/asm_parse_support.h"

#include <charconv>
#include <cmath>
#include <cstring>

void* AsmParserStackAlloc(ASM_PROGRAM* program, size_t bytes) {
    void* block = bytes <= UINT32_MAX ? AsmAlloc(static_cast<uint32_t>(bytes)) : nullptr;
    if (block == nullptr && program != nullptr && program->parse != nullptr)
        program->parse->outOfMemory = 1;
    return block;
}

void AsmParserStackFree(void* block) {
    AsmFree(block);
}

uint32_t AsmParseOutOfMemory(const ASM_PROGRAM* program) {
    return program != nullptr && program->parse != nullptr && program->parse->outOfMemory != 0 ? 1 : 0;
}

void AsmStoreTokenText(ASM_PROGRAM* program, const uint8_t* text, uint32_t length) {
    char* buffer = program->parse->tokenText;
    if (buffer == nullptr)
        return;
    const uint32_t n = length < ASM_TOKEN_TEXT_MAX ? length : ASM_TOKEN_TEXT_MAX;
    if (n != 0 && text != nullptr)
        std::memcpy(buffer, text, n);
    std::memset(buffer + n, 0, ASM_TOKEN_TEXT_BYTES - n);
}

void AsmParserSyntaxError(ASM_PROGRAM* program, const ASM_LOCATION* location) {
    ASM_PARSE_STATE* parse = program->parse;
    parse->errorCode = ASM_ERROR_SYNTAX;
    parse->errorLine = location != nullptr ? location->last_line : parse->scan.line;
    parse->errorColumn = location != nullptr ? location->last_column : parse->scan.column;
    AsmStoreTokenText(program, parse->scan.tokenStart, parse->scan.tokenLength);
}

void AsmParserStackError(ASM_PROGRAM* program, const ASM_LOCATION* location) {
    if (AsmParseOutOfMemory(program))
        return; // the entry reports no text for memory that could not be had
    AsmParserSyntaxError(program, location);
}

void AsmScanRestart(ASM_PROGRAM* program) {
    ASM_PARSE_STATE* parse = program->parse;
    ASM_SCAN_STATE& scan = parse->scan;
    scan = {};
    scan.cursor = parse->text;
    scan.limit = parse->text + parse->textLength;
    scan.marker = scan.cursor;
    scan.ctxMarker = scan.cursor;
    scan.tokenStart = scan.cursor;
}

ASM_SCAN_STATE* AsmScanState(ASM_PROGRAM* program) {
    return &program->parse->scan;
}

void AsmScanBeginToken(ASM_PROGRAM* program) {
    ASM_SCAN_STATE& scan = program->parse->scan;
    scan.tokenStart = scan.cursor;
    scan.tokenLength = 0;
}

void AsmScanEndToken(ASM_PROGRAM* program, ASM_LOCATION* location) {
    ASM_SCAN_STATE& scan = program->parse->scan;
    scan.tokenLength = static_cast<uint32_t>(scan.cursor - scan.tokenStart);
    if (location == nullptr) {
        scan.column += static_cast<int32_t>(scan.tokenLength);
        return;
    }
    location->reserved0 = 0;
    location->reserved1 = 0;
    location->first_line = scan.line;
    location->first_column = scan.column;
    scan.column += static_cast<int32_t>(scan.tokenLength);
    location->last_line = scan.line;
    location->last_column = scan.column;
}

void AsmScanNewLine(ASM_PROGRAM* program) {
    ASM_SCAN_STATE& scan = program->parse->scan;
    ++scan.line;
    scan.column = 0;
}

// A decimal number (digits, an optional fraction, an optional exponent) correctly rounded to double, then
// rounded to float, whatever the process locale says. A value beyond the double range becomes infinity, one
// below it zero.
float AsmDecimalFloat(const uint8_t* text, uint32_t length) {
    const char* first = reinterpret_cast<const char*>(text);
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(first, first + length, value, std::chars_format::general);
    if (r.ec != std::errc::result_out_of_range)
        return static_cast<float>(value);
    // Out of range: the position of the first nonzero digit against the decimal point, with the exponent,
    // tells an overflow from an underflow.
    int64_t magnitude = 0;
    bool seenPoint = false;
    bool seenDigit = false;
    uint32_t k = 0;
    for (; k < length && text[k] != 'e' && text[k] != 'E'; ++k) {
        if (text[k] == '.') {
            seenPoint = true;
        } else if (!seenDigit && text[k] != '0') {
            seenDigit = true;
            if (seenPoint)
                magnitude -= 1;
        } else if (!seenDigit && seenPoint) {
            magnitude -= 1;
        } else if (seenDigit && !seenPoint) {
            magnitude += 1;
        }
    }
    int64_t exponent = 0;
    bool negative = false;
    if (k < length) {
        ++k;
        if (k < length && (text[k] == '+' || text[k] == '-'))
            negative = text[k++] == '-';
        for (; k < length && exponent < (int64_t{1} << 40); ++k)
            exponent = exponent * 10 + (text[k] - '0');
    }
    magnitude += negative ? -exponent : exponent;
    return magnitude > 0 ? HUGE_VALF : 0.0f;
}
