// The support the generated parsers and scanners share: stack blocks, error records and scanner positions.
#include "UserModeDX/asm/asm_parse_support.h"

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
